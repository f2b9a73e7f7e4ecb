#pragma once
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/internal/traceSiteState.h>

namespace nTALVEN100 {

class tStatus2;
class tTrace;

// Writes the trace into a memory buffer that the client owns (a "CTF log
// file"). The client's position variable is the index where the next character
// goes; characters are stored below index size - 1, so the buffer always holds
// a terminated text, and what does not fit is dropped. The client creates and
// destroys these destinations and makes one current with tTrace::setDestination.
//
// The buffer, the position and the limit are the base internal::tClientBuffer,
// whose layout is pinned and part of the binary interface: a trace site writes
// whole lines straight into the buffer, as put would.
class TALVEN_API tCTFTraceDestination : public iTraceDestination, private internal::tClientBuffer {
public:
    // Keeps the buffer, the address of the position variable and the limit
    // size - 1, and terminates the buffer at its last character. The status is
    // not used.
    tCTFTraceDestination(char* buffer, long& position, long size, tStatus2* status = nullptr) noexcept;
    tCTFTraceDestination(const tCTFTraceDestination&) = delete;
    tCTFTraceDestination& operator=(const tCTFTraceDestination&) = delete;
    // When this is the engine's current destination, the engine switches to the
    // PAL destination first (its switching line still lands here).
    ~tCTFTraceDestination() override;

    // count characters, without a terminator.
    iTraceDestination& put(const char* text, unsigned int count) override;
    // The text and a terminator; the position does not count the terminator.
    iTraceDestination& put(const char* text) override;
    // Takes no options.
    void configure(int count, char** tokens) override;
    // " --destination ctf".
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override;
    unsigned long open() override;
    void close() override;
    // "CTF log file".
    const char* getDescription() const override;

private:
    // The engine lets a site write straight into the buffer only over a buffer
    // of this class.
    friend class tTrace;

    // Whether the position lies where a character may go.
    bool _hasRoom() const noexcept { return buffer != nullptr && *position >= 0 && *position < limit; }
};

}  // namespace nTALVEN100
