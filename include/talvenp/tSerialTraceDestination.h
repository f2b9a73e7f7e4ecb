#pragma once
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

namespace nTALVEN100 {

// Sends the trace out of the first serial port (a 16550 UART at 0x3F8), polled.
class TALVEN_API tSerialTraceDestination : public iTraceDestination {
public:
    // The one instance, made on first use; null when it cannot be allocated.
    static tSerialTraceDestination* getInstance();

    iTraceDestination& put(const char* text, unsigned int count) override;
    iTraceDestination& put(const char* text) override;
    void configure(int count, char** tokens) override;
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override;
    unsigned long open() override;
    void close() override;
    const char* getDescription() const override;
};

}  // namespace nTALVEN100
