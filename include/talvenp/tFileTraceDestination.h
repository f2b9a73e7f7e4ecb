#pragma once
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

namespace nTALVEN100 {

// Writes the trace to a file, "C:/DebugTrace.out" by default, appending or
// overwriting; lines end with carriage return and line feed.
class TALVEN_API tFileTraceDestination : public iTraceDestination {
public:
    // The one instance, made on first use; null when it cannot be allocated.
    static tFileTraceDestination* getInstance();

    iTraceDestination& put(const char* text, unsigned int count) override;
    iTraceDestination& put(const char* text) override;
    void configure(int count, char** tokens) override;
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override;
    unsigned long open() override;
    void close() override;
    const char* getDescription() const override;
};

}  // namespace nTALVEN100
