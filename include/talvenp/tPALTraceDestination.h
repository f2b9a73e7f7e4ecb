#pragma once
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

namespace nTALVEN100 {

struct tTraceStaticObjects;

// The default trace destination: the platform layer's debugger output.
class TALVEN_API tPALTraceDestination : public iTraceDestination {
public:
    // The one static instance.
    static tPALTraceDestination& getInstance() noexcept;

    tPALTraceDestination(const tPALTraceDestination&) = delete;
    tPALTraceDestination& operator=(const tPALTraceDestination&) = delete;
    ~tPALTraceDestination() override;

    // At most count characters of text.
    iTraceDestination& put(const char* text, unsigned int count) override;
    iTraceDestination& put(const char* text) override;
    // Takes no options.
    void configure(int count, char** tokens) override;
    // " --destination pal".
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override;
    unsigned long open() override;
    void close() override;
    // "PAL print to debugger".
    const char* getDescription() const override;

private:
    friend struct tTraceStaticObjects;
    constexpr tPALTraceDestination() noexcept = default;
};

}  // namespace nTALVEN100
