#pragma once
// Test fixtures for the trace engine: a destination that records what reaches
// it, a capture of the platform layer's debugger output, and a test base that
// traces into a capture with the default configuration.
#include <gtest/gtest.h>
#include <qzpal/sync.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/inquire.h"

#include <new>
#include <string>
#include <vector>

namespace nTALVEN100 {

// Reaches the engine's private state for tests.
struct tTraceTestAccess {
    // A second engine, in storage the test provides, for testing construction
    // and destruction; the process-wide one must live on.
    static tTrace* construct(void* storage) { return ::new (storage) tTrace(); }
    static u64& lastLineEnd(tTrace& t) { return t.lastLineEnd; }
    static u64& lineStart(tTrace& t) { return t.lineStart; }
    static u64& carriedDelta(tTrace& t) { return t.carriedDelta; }
    static u64* overhead(tTrace& t) { return t.overhead; }
    static u32 suppressed(tTrace& t) { return t.suppressed; }
    static iSync* mutexObject(tTrace& t) { return t.mutexObject.load(); }
    // Closes the mutex an earlier test opened, so that the next one opens its own.
    static void closeMutex(tTrace& t)
    {
        iSync* sync = t.mutexObject.exchange(nullptr);
        if (sync != nullptr) syncClose(sync, nullptr);
    }
    static std::size_t savedCount(tTrace& t) { return t.savedConfigurations.size(); }
    // The characters waiting in the line buffer.
    static std::string pending(tTrace& t) { return std::string(t.lineBuffer, t.writePosition); }
    static char* lineBuffer(tTrace& t) { return t.lineBuffer; }
};

}  // namespace nTALVEN100

namespace talvenpTest {

// The option text of the engine's built-in configuration (without the
// destination and the calibration).
extern const char* const kTraceDefaults;

// A destination that records every chunk handed to it.
class tTraceCapture : public nTALVEN100::iTraceDestination {
public:
    explicit tTraceCapture(std::string description = "test capture") : _description(std::move(description)) {}

    iTraceDestination& put(const char* text, unsigned int count) override;
    iTraceDestination& put(const char* text) override;
    void configure(int count, char** tokens) override;
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override;
    unsigned long open() override;
    void close() override;
    const char* getDescription() const override { return _description.c_str(); }

    // Everything that arrived, joined.
    std::string text() const;
    // The lines that arrived, without their newlines.
    std::vector<std::string> lines() const;
    void clear() { chunks.clear(); }

    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> configured;  // tokens of each configure call
    unsigned long openResult = 1;
    int opens = 0;
    int closes = 0;
    // What inquire writes; empty writes nothing.
    std::string optionText = " --destination capture";

private:
    std::string _description;
};

// Captures the platform layer's debugger output while it lives.
class tDebugOutputCapture {
public:
    tDebugOutputCapture();
    ~tDebugOutputCapture();
    tDebugOutputCapture(const tDebugOutputCapture&) = delete;
    tDebugOutputCapture& operator=(const tDebugOutputCapture&) = delete;
    std::string text;

private:
    void* _previousContext;
    void (*_previousSink)(void*, const char*, std::size_t);
};

// An inquire text with the measured overheads read as 0 0 0: applying a text
// calibrates again, and the new measurement differs from the one written.
std::string uncalibrated(std::string inquire);

// Puts the engine back to its built-in configuration and the PAL destination,
// drains its line buffer and nesting level, clears the measured overheads, then
// makes `into` the destination
// when one is given. What the engine writes meanwhile to the debugger output
// is discarded.
void resetTraceEngine(nTALVEN100::iTraceDestination* into = nullptr);

// A test whose engine traces into `capture` with the built-in configuration;
// afterwards the engine is reset again.
class tTraceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    nTALVEN100::tTrace& trace = nTALVEN100::tTrace::getInstance();
    tTraceCapture capture;
};

}  // namespace talvenpTest
