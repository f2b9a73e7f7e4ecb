#pragma once
#include <qzpal/containers.h>
#include <qzpal/memory.h>
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/export.h>
#include <talvenp/internal/traceSiteState.h>
#include <talvenp/tConfigurable.h>

#include <atomic>
#include <string_view>

class iSync;

namespace nTALVEN100 {

class iTraceDestination;
class iTraceable;
class tCTFTraceDestination;
class tStatus2;
struct tShortest;
struct tTraceFilter;
struct tPrefixFieldWalk;
struct tTraceStaticObjects;
class tOptionTextWriter;
// The entries of the trace sites (<talvenp/internal/traceSite.h>).
namespace internal {
struct tTraceSiteCache;
// Begins a site's line through the engine (putPrefix) and returns whether it is
// written. A rejection that will repeat, and a prefix that will, are noted in
// the site's cache.
TALVEN_API bool writeSitePrefix(tTraceSiteCache& site, u64 lineKey, const char* component, tSSVersion version,
                                unsigned int line, const char* file, unsigned int verbosity) noexcept;
// With the mutex on, a site's line takes it (a line that holds it keeps it)
// and, when the line went straight into a client's buffer, gives it back.
TALVEN_API void lockSiteLine(tTrace& engine) noexcept;
TALVEN_API void unlockSiteLine(tTrace& engine) noexcept;
}  // namespace internal

// The library's trace engine, one object for the whole process.
//
// A trace line is one call of putPrefix (the prefix of the enabled fields and
// the filter decision), any number of put and putf calls, and endl. The text is
// gathered in a line buffer inside the engine and handed to the current
// destination in chunks of at most 253 characters, normally one chunk per line.
// The engine never allocates memory and makes no system call on this path.
//
// The engine is configured by option text (configure), reports its whole
// configuration the same way (inquire), and saves and restores it
// (pushConfiguration, popConfiguration). Configuration takes no lock: callers
// do not configure while other threads trace.
//
// The trace sites of <talvenp/traceMacros.h>, compiled into clients, reach the
// engine's state only through its base internal::tTraceSiteState, whose layout
// is pinned and part of the binary interface; every other member is the
// library's own.
class TALVEN_API tTrace : public tConfigurable, private internal::tTraceSiteState {
public:
    // The kind of a line, the last argument of putPrefix.
    enum tTraceType { kTraceNormal = 0, kTraceBlockEntry = 1, kTraceBlockExit = 2 };
    // The longest text one putf call writes.
    enum : unsigned int { kMaxTraceLine = 1024 };

    // The one engine; the name is ignored.
    static tTrace& getInstance(const char* name = nullptr) noexcept;

    tTrace(const tTrace&) = delete;
    tTrace& operator=(const tTrace&) = delete;
    ~tTrace() override;

    using tConfigurable::configure;
    // Applies a list of option tokens.
    void configure(int count, char** tokens) override;
    // Applies "QZM_TRACE_CONFIG" when it is set.
    void configure() override;
    void inquire(char* buffer, unsigned int size, unsigned int* length) override;
    void pushConfiguration() override;
    void popConfiguration() override;

    // Makes the given object the destination. Returns the previous destination
    // when the new one opened or the previous one could be restored, and the
    // PAL destination when neither could be opened. The switch is told in the
    // trace itself.
    iTraceDestination* setDestination(iTraceDestination& newDestination);
    iTraceDestination* getDestination() noexcept { return destination; }

    // Switches: each query answers 0 or 1.
    u32 isEnabled() const noexcept { return enabled; }
    void enable() noexcept
    {
        enabled = 1;
        _changed();
    }
    void disable() noexcept
    {
        enabled = 0;
        _changed();
    }
    u32 componentNameIsEnabled() const noexcept { return componentName; }
    void enableComponentName() noexcept
    {
        componentName = 1;
        _changed();
    }
    void disableComponentName() noexcept
    {
        componentName = 0;
        _changed();
    }
    u32 componentVersionIsEnabled() const noexcept { return componentVersion; }
    void enableComponentVersion() noexcept
    {
        componentVersion = 1;
        _changed();
    }
    void disableComponentVersion() noexcept
    {
        componentVersion = 0;
        _changed();
    }
    u32 lineNumberIsEnabled() const noexcept { return lineNumber; }
    void enableLineNumber() noexcept
    {
        lineNumber = 1;
        _changed();
    }
    void disableLineNumber() noexcept
    {
        lineNumber = 0;
        _changed();
    }
    u32 fileNameIsEnabled() const noexcept { return fileName; }
    void enableFileName() noexcept
    {
        fileName = 1;
        _changed();
    }
    void disableFileName() noexcept
    {
        fileName = 0;
        _changed();
    }
    u32 filePathIsEnabled() const noexcept { return filePath; }
    void enableFilePath() noexcept
    {
        filePath = 1;
        _changed();
    }
    void disableFilePath() noexcept
    {
        filePath = 0;
        _changed();
    }
    u32 timeStampIsEnabled() const noexcept { return timeStamp; }
    void enableTimeStamp() noexcept
    {
        timeStamp = 1;
        _changed();
    }
    void disableTimeStamp() noexcept
    {
        timeStamp = 0;
        _changed();
    }
    u32 timeDeltaIsEnabled() const noexcept { return timeDelta; }
    // Switching the time delta on takes the counter reading that the first
    // delta counts from (endl only reads the counter while deltas are on).
    void enableTimeDelta() noexcept;
    void disableTimeDelta() noexcept
    {
        timeDelta = 0;
        _changed();
    }
    u32 verbosityIsEnabled() const noexcept { return verbosity; }
    void enableVerbosity() noexcept
    {
        verbosity = 1;
        _changed();
    }
    void disableVerbosity() noexcept
    {
        verbosity = 0;
        _changed();
    }
    u32 threadIdIsEnabled() const noexcept { return threadId; }
    void enableThreadId() noexcept
    {
        threadId = 1;
        _changed();
    }
    void disableThreadId() noexcept
    {
        threadId = 0;
        _changed();
    }
    u32 indentingIsEnabled() const noexcept { return indenting; }
    void enableIndenting() noexcept
    {
        indenting = 1;
        _changed();
    }
    void disableIndenting() noexcept
    {
        indenting = 0;
        _changed();
    }
    u32 truncationIsEnabled() const noexcept { return truncation; }
    void enableTruncation() noexcept
    {
        truncation = 1;
        _changed();
    }
    void disableTruncation() noexcept
    {
        truncation = 0;
        _changed();
    }
    // Whole lines are serialised by a process-wide mutex while this is on (it is
    // off by default). Without it, the lines of threads that trace at once mix
    // (their text, prefixes and nesting levels), but nothing is written outside
    // the engine's line buffer or a client's buffer. The mutex is opened on
    // first enabling; the flag changes under the mutex, so it
    // never changes in the middle of another thread's line. The child of a fork
    // finds the mutex free: a line another thread had begun is not in its
    // output, and a line the forking thread had begun ends there as its own.
    u32 mutexIsEnabled() const noexcept { return mutex.load(std::memory_order_relaxed); }
    void enableMutex() noexcept;
    void disableMutex() noexcept;

    // The column width of the prefix (0 is allowed).
    u32 getMinPrefixWidth() const noexcept { return minPrefixWidth; }
    void setMinPrefixWidth(u32 width) noexcept
    {
        minPrefixWidth = width;
        _changed();
    }
    // The depth of the open block scopes.
    i32 getNestingLevel() const noexcept { return nestingLevel; }

    // Begins a line: decides through the filter whether it is written, takes the
    // mutex when it is on, and writes the prefix and the indentation.
    tTrace& putPrefix(const char* component, tSSVersion version, unsigned int line, const char* file,
                      unsigned int level, tTraceType type = kTraceNormal) noexcept;
    tTrace& putPrefix(char* component, tSSVersion version, unsigned int line, char* file, unsigned int level,
                      tTraceType type = kTraceNormal) noexcept;
    // Writes a legend of the enabled prefix fields; the caller ends the line.
    tTrace& putPrefixPrototype() noexcept;

    // Text. Each returns the engine, so calls chain.
    tTrace& put(const char* text) noexcept;
    // Exactly count characters, terminators included.
    tTrace& put(const char* text, unsigned int count) noexcept;
    // The characters up to the first terminator.
    tTrace& put(const tString& text) noexcept;
    tTrace& put(std::string_view text) noexcept;
    // Wide text: each code unit narrowed to its low 8 bits, up to the first 0 unit.
    tTrace& put(const tWideString& text) noexcept;
    tTrace& put(std::u16string_view text) noexcept;
    tTrace& put(char c) noexcept;
    tTrace& put(signed char c) noexcept;
    tTrace& put(unsigned char c) noexcept;

    // Values. Each is formatted into a small buffer on the stack; a line that is
    // not written costs no formatting.
    // "true(1)" or "false(0)".
    tTrace& put(bool value) noexcept;
    // Integers in a base of 2 to 36 (another base counts as 10), written by
    // xitoa: plain decimal, "0x" and upper-case digits for 16, "<base>#digits"
    // for any other base; a negative value is "-" and its magnitude. Every
    // standard integer type has its own overload, so none is ambiguous; i64 and
    // u64 are among them.
    tTrace& put(short value, u32 base = 10) noexcept;
    tTrace& put(unsigned short value, u32 base = 10) noexcept;
    tTrace& put(int value, u32 base = 10) noexcept;
    tTrace& put(unsigned int value, u32 base = 10) noexcept;
    tTrace& put(long value, u32 base = 10) noexcept;
    tTrace& put(unsigned long value, u32 base = 10) noexcept;
    tTrace& put(long long value, u32 base = 10) noexcept;
    tTrace& put(unsigned long long value, u32 base = 10) noexcept;
    // The value as a double, by the printf-style format "%.16Le".
    tTrace& put(float value) noexcept;
    tTrace& put(double value) noexcept;
    tTrace& put(long double value) noexcept;
    // The shortest text that reads back to the same value (<talvenp/tShortest.h>).
    tTrace& put(tShortest value) noexcept;
    // The address in base 16 ("0x", upper-case digits, no leading zeros).
    tTrace& put(const void* pointer) noexcept;
    // The block's address, as put(const void*) writes it.
    tTrace& put(const tMemBlockReferenceTemplate<char>& block) noexcept;
    // The version's text, such as "1.8.0f0".
    tTrace& put(tSSVersion version) noexcept;
    // The status's text form (at most 1023 characters).
    tTrace& put(const tStatus2& status) noexcept;
    tTrace& put(tStatus2& status) noexcept;
    // Whatever the object's putTo writes into this engine.
    tTrace& put(const iTraceable& object) noexcept;
    // A hex dump of length bytes at data, in units of unitWidth bytes (1 to 16;
    // 0 counts as 1, more as 16), one line of up to 16 bytes at a time:
    //   <address>: <units, each followed by a blank> : <the bytes as text>
    // Units of 2 and 4 bytes are read as words in the machine's byte order,
    // others byte by byte; missing bytes are "XX" and bytes outside 0x20..0x7E
    // are "." in the text. The address has 8 upper-case hexadecimal digits, or 16
    // when the dump reaches above 4 GiB. No prefix is written and endl is not
    // called; a null pointer or a length of 0 writes nothing.
    tTrace& put(const void* data, std::size_t length, std::size_t unitWidth) noexcept;
    tTrace& put(void* data, std::size_t length, std::size_t unitWidth) noexcept;
    // printf-style text of at most kMaxTraceLine - 1 characters; a longer text is
    // cut and preceded by an overflow message.
    tTrace& putf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    // Ends the line: hands it to the destination, clears the filter decision,
    // releases the mutex the line holds and takes the time of the line's end.
    tTrace& endl() noexcept;
    //
    // Signal handlers: a handler may write lines with putPrefix, put, putf and
    // endl while its thread is not in the middle of a line of its own; the
    // mutex is not waited for when that thread holds it outside a line (as it
    // does for an instant as a line takes it or gives it back, and while the
    // mutex is switched). A handler's line begun while its thread's line is
    // open (between its putPrefix and endl, or inside one of those calls) is
    // taken into that line, and with the mutex on its endl gives that line's
    // mutex back early. The trace sites of <talvenp/traceMacros.h>, configure
    // and setDestination are not for signal handlers.

    // A number that changes with every change of any engine's configuration
    // (configure, the switches, the filter, the mutex, calibrate, pop) and is
    // never 0. The trace sites of <talvenp/traceMacros.h> keep a rejection
    // together with the number it was found at.
    static u64 generation() noexcept { return _generation.load(std::memory_order_relaxed); }

    // Measures the cost of tracing per trace type (block entry, block exit, plain
    // line), so that time deltas leave it out. The calibration lines are written
    // with tracing switched off and never reach the destination. Afterwards the
    // next delta counts from the counter's start. Concurrent calibrations take
    // turns; when their lock cannot be had, nothing is measured.
    void calibrate() noexcept;

private:
    friend struct tTraceStaticObjects;
    friend struct tTraceTestAccess;
    friend struct tPrefixFieldWalk;
    friend internal::tTraceSiteState& internal::siteState(tTrace& engine) noexcept;
    friend bool internal::writeSitePrefix(internal::tTraceSiteCache& site, u64 lineKey, const char* component,
                                          tSSVersion version, unsigned int line, const char* file,
                                          unsigned int verbosity) noexcept;
    friend void internal::lockSiteLine(tTrace& engine) noexcept;
    friend void internal::unlockSiteLine(tTrace& engine) noexcept;

    using internal::tTraceSiteState::kLineCapacity;
    // No maximum for the writers.
    static constexpr u32 kUnlimited = ~u32{0};

    tTrace() noexcept;

    // The two writers every put ends in. The maximum and the running count cut
    // the prefix fields to their width; the public puts pass no maximum and no
    // count. These and the filter operations are the library's own: hidden, so
    // that its calls to them are direct.
#define TALVEN_TRACE_INTERNAL __attribute__((visibility("hidden")))
    TALVEN_TRACE_INTERNAL void _putString(const char* text, u32 maximum = kUnlimited, u32* count = nullptr) noexcept;
    TALVEN_TRACE_INTERNAL void _putChars(const char* chars, std::size_t length, u32 maximum = kUnlimited,
                                         u32* count = nullptr) noexcept;
    // The prefix of a line that is written, after the filter decision.
    TALVEN_TRACE_INTERNAL void _writePrefix(const char* component, const char* versionText, u32 line, const char* file,
                                            u32 level, u64 now, u64 delta) noexcept;
    // Copies a text that fits into the buffer without filling it (handing it
    // over when the text held a newline); false, with nothing copied, otherwise.
    TALVEN_TRACE_INTERNAL bool _putFitting(const char* chars, std::size_t length) noexcept;
    // Hands the buffer's text to the destination and starts it afresh.
    TALVEN_TRACE_INTERNAL void _handOver() noexcept;
    // Writes count copies of one character (padding, indentation).
    TALVEN_TRACE_INTERNAL void _putRepeated(char c, std::size_t count) noexcept;
    TALVEN_TRACE_INTERNAL void _putNarrowed(const char16_t* units, std::size_t length) noexcept;
    bool _writing() const noexcept { return enabled != 0 && suppressed == 0; }
    static void _changed() noexcept { _generation.fetch_add(1, std::memory_order_relaxed); }
    void _setTimeDelta(bool on) noexcept;
    // Whether the line just begun is not written and nothing of it can be seen:
    // no time field is on, the engine does not calibrate, the mutex is off and no
    // filter term compares the caller's thread. The same site's line is then
    // rejected again until the configuration changes.
    bool _rejectionRepeats() const noexcept;
    // Whether the prefix a site writes repeats byte for byte until the
    // configuration changes: no field of it varies per line.
    bool _prefixRepeats() const noexcept;

    // The filter.
    TALVEN_TRACE_INTERNAL void _parseFilter(const char* expression) noexcept;
    TALVEN_TRACE_INTERNAL void _addFilterTerm(u32 combinator, u32 field, const char* text) noexcept;
    TALVEN_TRACE_INTERNAL void _addFilterTerm(u32 combinator, u32 field, const char* text, std::size_t length) noexcept;
    TALVEN_TRACE_INTERNAL void _removeFilterTerms(u32 field) noexcept;
    TALVEN_TRACE_INTERNAL bool _passesFilter(const char* component, const char* versionText, u32 line, const char* file,
                                             u32 level) const noexcept;
    TALVEN_TRACE_INTERNAL bool _filterUses(u32 field) const noexcept;
    TALVEN_TRACE_INTERNAL void _inquireFilter(tOptionTextWriter& writer) const noexcept;

    // A line takes the mutex while it is on (a line that holds it already keeps
    // it), and gives it back at its end.
    TALVEN_TRACE_INTERNAL void _acquireLineMutex() noexcept;
    TALVEN_TRACE_INTERNAL void _releaseLineMutex() noexcept;
    // Makes the object the destination, and notes whether lines may go straight
    // into its buffer.
    TALVEN_TRACE_INTERNAL void _useDestination(iTraceDestination& newDestination) noexcept;
#undef TALVEN_TRACE_INTERNAL

    // The library's own state. The flags, the line buffer, the nesting level,
    // the mutex flag and owner and the chunk count that the sites share are in
    // the base internal::tTraceSiteState.
    iTraceDestination* destination;
    tTraceFilter* filter;
    tVector<char*> savedConfigurations;
    u32 componentName;
    u32 componentVersion;
    u32 lineNumber;
    u32 fileName;
    u32 filePath;
    u32 timeStamp;
    u32 timeDelta;
    u32 verbosity;
    u32 threadId;
    u32 truncation;
    u32 minPrefixWidth;
    u64 lastLineEnd;
    // Measured cost of tracing per trace type: block entry, block exit, plain line.
    u64 overhead[3];
    u64 lineStart;
    std::atomic<iSync*> mutexObject;
    u32 mutexKernelToken[2];
    u64 carriedDelta;
    // Read by the trace sites on every line; relaxed, since configuration and
    // tracing do not overlap (callers serialise them).
    static std::atomic<u64> _generation;
    // Where the last written prefix begins in the line buffer, when it went out
    // in no chunk; null otherwise. A trace site keeps those bytes.
    const char* prefixStart;
    // Whether the line buffer may hold a terminator: 1 until the next chunk
    // goes out, 2 while a counted put that holds one is copied (all its chunks
    // may). A client's buffer of the library's own kind then gets its chunk
    // through put, which stops at the terminator; otherwise the engine copies
    // the chunk, whose length it knows, as that put would.
    u32 terminatorPending;
};

namespace internal {
inline tTraceSiteState& siteState(tTrace& engine) noexcept { return engine; }
}  // namespace internal

}  // namespace nTALVEN100
