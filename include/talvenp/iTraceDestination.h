#pragma once
#include <talvenp/export.h>

namespace nTALVEN100 {

// Where the trace engine hands its finished chunks of text. The order of the
// virtual operations is part of the interface.
class TALVEN_API iTraceDestination {
public:
    virtual ~iTraceDestination();
    // Writes the first count characters of text.
    virtual iTraceDestination& put(const char* text, unsigned int count) = 0;
    // Writes a terminated text.
    virtual iTraceDestination& put(const char* text) = 0;
    // Takes the destination's own option tokens.
    virtual void configure(int count, char** tokens) = 0;
    // Writes the destination's option text by the inquire convention and returns
    // the position in the buffer after the copied text.
    virtual char* inquire(char* buffer, unsigned int size, unsigned int* length) = 0;
    // Acquires the resource (file, port); non-zero when the destination is ready.
    virtual unsigned long open() = 0;
    virtual void close() = 0;
    // A readable name of the destination and its settings.
    virtual const char* getDescription() const = 0;
};

}  // namespace nTALVEN100
