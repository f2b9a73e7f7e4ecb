#include <qzpal/cpu.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/internal/shortText.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

#include "package/initOrder.h"
#include "package/modulePackage.h"
#include "trace/clientBufferWrite.h"
#include "trace/traceFilter.h"
#include "trace/tracePrefixFields.h"
#include "trace/traceStatics.h"
#include "utility/typeInformation.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <typeinfo>

namespace nTALVEN100 {

using internal::copyNotingNewline;
using internal::holdsNewline;

TALVEN_INIT(TALVEN_INIT_PRIORITY_TRACE) tTrace tTraceStaticObjects::engine;

std::atomic<u64> tTrace::_generation{1};

namespace {

const char kMutexName[] = "nTALVEN100::tTrace::_mutex";
const char kOverflowMessage[] = "!!!Formatted string exceeds kMaxTraceLine characters!!!!";

}  // namespace

tTrace& tTrace::getInstance(const char*) noexcept { return tTraceStaticObjects::engine; }

tTrace::tTrace() noexcept
    : internal::tTraceSiteState{},
      destination(&tPALTraceDestination::getInstance()),
      filter(nullptr),
      componentName(1),
      componentVersion(0),
      lineNumber(1),
      fileName(1),
      filePath(0),
      timeStamp(0),
      timeDelta(0),
      verbosity(0),
      threadId(0),
      truncation(1),
      minPrefixWidth(50),
      lastLineEnd(0),
      overhead{0, 0, 0},
      lineStart(0),
      mutexObject(nullptr),
      mutexKernelToken{0, 0},
      carriedDelta(0),
      prefixStart(nullptr),
      terminatorPending(0)
{
    writePosition = lineBuffer;
    enabled = 1;
    indenting = 1;
    _changed();
    _addFilterTerm(kCombinatorNone, kFieldVerbosity, ">=100");
    configure();
}

tTrace::~tTrace()
{
    // Saved configurations are applied on the way out, most recent first; that
    // needs the mutex and the filter, so they go last.
    while (!savedConfigurations.empty()) popConfiguration();

    // At the end of the process, threads that still trace may hold the mutex
    // or read the filter: both stay, and the process's end takes them back.
    if (!processIsEnding()) {
        iSync* sync = mutexObject.exchange(nullptr);
        mutex.store(0, std::memory_order_relaxed);
        if (sync != nullptr) syncClose(sync, nullptr);

        _removeFilterTerms(kFieldAll);
        _memDelete(filter);
        filter = nullptr;
    }
    // The file and serial destinations' instances are destroyed after the
    // engine. Code that still traces at exit (an exit handler registered before
    // the library was loaded, a thread still running) then writes to the
    // debugger output, never to a destination that is gone. It is not closed:
    // its own destruction does that.
    destination = &tTraceStaticObjects::palDestination;
    directDestination = nullptr;
    _changed();
}

void tTrace::enableTimeDelta() noexcept { _setTimeDelta(true); }

void tTrace::_setTimeDelta(bool on) noexcept
{
    // Only lines with a delta, and the calibration's, read the counter at their
    // end; the first delta after switching on counts from now.
    if (on && timeDelta == 0) lastLineEnd = palReadTimeStampCounter();
    timeDelta = on ? 1 : 0;
    _changed();
}

// The mutex does not matter: a rejected line shows nothing, so a site that
// skips it need not wait for the mutex either.
bool tTrace::_rejectionRepeats() const noexcept
{
    return (enabled == 0 || suppressed != 0) && timeStamp == 0 && timeDelta == 0 && calibrating == 0 &&
           !_filterUses(kFieldThreadId);
}

bool tTrace::_prefixRepeats() const noexcept
{
    bool varies = false;
    tPrefixFieldWalk::each(*this,
                           [&](auto id, bool on) { varies |= on && tPrefixFieldWalk::kFields[id].variesPerLine; });
    return !varies && calibrating == 0 && !_filterUses(kFieldThreadId);
}

// ---------------------------------------------------------------------------
// The writers.

// Most texts fit into the buffer without filling it: one copy, and the buffer
// goes out only when the text held a newline.
//
// Threads that trace at once without the mutex share the line buffer and its
// write position unprotected: their text mixes, but no write may leave the
// buffer. So each writer reads the position once, checks its room against
// that reading, writes there and stores where it ended; a position stored is
// always inside the buffer, and its last byte is only ever the terminator.
[[gnu::always_inline]] inline bool tTrace::_putFitting(const char* chars, std::size_t length) noexcept
{
    char* const at = writePosition;
    if (length >= static_cast<std::size_t>(lineBuffer + kLineCapacity - at)) return false;
    const bool newline = copyNotingNewline(at, chars, length);
    writePosition = at + length;
    if (newline) _handOver();
    return true;
}

void tTrace::_putString(const char* text, u32 maximum, u32* count) noexcept
{
    if (!_writing() || text == nullptr) return;
    const std::size_t length = std::strlen(text);
    if (maximum == kUnlimited && count == nullptr && _putFitting(text, length)) return;
    _putChars(text, length, maximum, count);
}

void tTrace::_putChars(const char* chars, std::size_t length, u32 maximum, u32* count) noexcept
{
    if (!_writing()) return;
    if (maximum != kUnlimited) {
        const u32 used = count != nullptr ? *count : 0;
        if (used >= maximum) return;
        if (length > maximum - used) length = maximum - used;
    }
    if (count != nullptr) *count += static_cast<u32>(length);
    if (_putFitting(chars, length)) return;
    std::size_t copied = 0;
    while (copied < length) {
        // One pass copies what fits into the buffer; the buffer goes out when it
        // is full or when this pass copied a newline.
        char* const at = writePosition;
        std::size_t n = static_cast<std::size_t>(lineBuffer + kLineCapacity - at);
        if (n > length - copied) n = length - copied;
        std::memcpy(at, chars + copied, n);
        const bool newline = holdsNewline(chars + copied, n);
        writePosition = at + n;
        copied += n;
        if (newline || at + n == lineBuffer + kLineCapacity) _handOver();
    }
}

void tTrace::_useDestination(iTraceDestination& newDestination) noexcept
{
    destination = &newDestination;
    // Only the library's own class, a derived one may treat its text otherwise;
    // and only over a buffer, which the destination keeps for its lifetime. A
    // class of a client built without type information is none of the library's.
    auto* client = hasTypeInformation(newDestination) && typeid(newDestination) == typeid(tCTFTraceDestination)
                       ? static_cast<tCTFTraceDestination*>(&newDestination)
                       : nullptr;
    directDestination =
        client != nullptr && client->buffer != nullptr ? static_cast<internal::tClientBuffer*>(client) : nullptr;
}

void tTrace::_handOver() noexcept
{
    char* const filled = writePosition;
    *filled = '\0';
    const std::size_t length = static_cast<std::size_t>(filled - lineBuffer);
    writePosition = lineBuffer;
    ++handOvers;
    if (directDestination != nullptr && terminatorPending == 0) {
        // What tCTFTraceDestination::put(text) does, with the chunk's length
        // known: the text up to the limit, its terminator when room remains.
        writeToClientBuffer(*directDestination, lineBuffer, length, true);
        return;
    }
    if (terminatorPending == 1) terminatorPending = 0;
    destination->put(lineBuffer);
}

void tTrace::_putRepeated(char c, std::size_t count) noexcept
{
    char run[64];
    std::memset(run, c, sizeof run);
    while (count > 0 && _writing()) {
        const std::size_t n = count < sizeof run ? count : sizeof run;
        _putChars(run, n);
        count -= n;
    }
}

void tTrace::_putNarrowed(const char16_t* units, std::size_t length) noexcept
{
    // The whole text is one put, narrowed straight into the line buffer, so its
    // chunks are those of the same narrow text: one pass fills the buffer as far
    // as it goes, and the buffer goes out when it is full or when this pass
    // copied a newline. A unit whose low byte is 0 would end the chunk early at
    // the destination and lose the rest of the line; it is written as "?".
    if (!_writing()) return;
    std::size_t i = 0;
    while (i < length && units[i] != 0) {
        char* const end = lineBuffer + kLineCapacity;
        char* out = writePosition;
        bool newline = false;
        for (; out < end && i < length && units[i] != 0; ++out, ++i) {
            const char c = static_cast<char>(units[i] & 0xFFu);
            *out = c != '\0' ? c : '?';
            newline |= c == '\n';
        }
        writePosition = out;
        if (newline || out == end) _handOver();
    }
}

// ---------------------------------------------------------------------------
// Text.

tTrace& tTrace::put(const char* text) noexcept
{
    _putString(text);
    return *this;
}

tTrace& tTrace::put(const char* text, unsigned int count) noexcept
{
    if (text == nullptr || !_writing()) return *this;
    const bool terminator = std::memchr(text, '\0', count) != nullptr;
    if (terminator) terminatorPending = 2;
    _putChars(text, count);
    if (terminator) terminatorPending = 1;
    return *this;
}

tTrace& tTrace::put(const tString& text) noexcept
{
    _putString(text.c_str());
    return *this;
}

tTrace& tTrace::put(std::string_view text) noexcept
{
    if (!_writing()) return *this;
    const std::size_t end = text.find('\0');
    _putChars(text.data(), end == std::string_view::npos ? text.size() : end);
    return *this;
}

tTrace& tTrace::put(const tWideString& text) noexcept
{
    _putNarrowed(text.c_str(), text.size());
    return *this;
}

tTrace& tTrace::put(std::u16string_view text) noexcept
{
    _putNarrowed(text.data(), text.size());
    return *this;
}

tTrace& tTrace::put(char c) noexcept
{
    if (c == '\0' && _writing()) terminatorPending = 1;
    _putChars(&c, 1);
    return *this;
}

tTrace& tTrace::put(signed char c) noexcept { return put(static_cast<char>(c)); }

tTrace& tTrace::put(unsigned char c) noexcept { return put(static_cast<char>(c)); }

tTrace& tTrace::putf(const char* format, ...) noexcept
{
    // Formatting a line that is not written would be wasted work.
    if (format == nullptr || !_writing()) return *this;
    char text[kMaxTraceLine];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (needed < 0) return *this;
    if (static_cast<unsigned int>(needed) >= kMaxTraceLine) {
        text[kMaxTraceLine - 1] = '\0';
        _putString(kOverflowMessage);
    }
    _putString(text);
    return *this;
}

tTrace& tTrace::endl() noexcept
{
    if (_writing()) {
        // The newline always fits: the buffer never stays full, unless another
        // thread tracing without the mutex filled it just now.
        char* at = writePosition;
        if (at == lineBuffer + kLineCapacity) [[unlikely]] {
            _handOver();
            at = lineBuffer;
        }
        *at = '\n';
        writePosition = at + 1;
        _handOver();
    }
    // Stored only when it changes: the word shares its cache line with what the
    // trace sites of every thread read.
    if (suppressed != 0) suppressed = 0;
    // The end of the line is taken before the mutex goes, so that the next line
    // (on any thread) reads it under the mutex. Only a delta reads it, so
    // without deltas no line pays for the reading; switching deltas on takes
    // one instead.
    if ((timeDelta | calibrating) != 0) lastLineEnd = palReadTimeStampCounter();
    _releaseLineMutex();
    return *this;
}

// ---------------------------------------------------------------------------
// The mutex.

void tTrace::_acquireLineMutex() noexcept
{
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    const u32 self = tThreadUtility::getCurrentThreadId();
    // A line that already holds the mutex (its endl is missing) keeps it
    // instead of waiting for itself.
    if (sync != nullptr && mutexOwner.load(std::memory_order_relaxed) != self) {
        i32 status = 0;
        sync->wait(-1, &status);
        // The mutex is this thread's already, outside any line: a signal
        // handler interrupted the thread while it took the mutex or gave it
        // back, or switched the mutex. The handler's line is written under that
        // hold, which keeps the other threads out, and leaves the mutex to the
        // interrupted code.
        if (status < 0) return;
        mutexOwner.store(self, std::memory_order_relaxed);
    }
}

void internal::lockSiteLine(tTrace& engine) noexcept
{
    if (engine.mutex.load(std::memory_order_relaxed) != 0) engine._acquireLineMutex();
}

void internal::unlockSiteLine(tTrace& engine) noexcept { engine._releaseLineMutex(); }

void tTrace::_releaseLineMutex() noexcept
{
    // Only the line that took the mutex in putPrefix gives it back; a line written
    // without a prefix holds nothing.
    if (mutexOwner.load(std::memory_order_relaxed) == 0) return;
    if (mutexOwner.load(std::memory_order_relaxed) != tThreadUtility::getCurrentThreadId()) return;
    mutexOwner.store(0, std::memory_order_relaxed);
    mutexObject.load(std::memory_order_acquire)->release(nullptr);
}

// A fork copies only the thread that calls it. When another thread held the
// line mutex, its line can never end in the child, and the child's first line
// would wait for ever: the child drops that line and frees the mutex. The
// forking thread's own line goes on there, under the id its thread has in the
// child.
namespace {

u32 gForkingThread = 0;

void beforeFork() noexcept { gForkingThread = tThreadUtility::getCurrentThreadId(); }

void inForkChild() noexcept { tTraceStaticObjects::takeLineMutexBackInForkChild(gForkingThread); }

}  // namespace

void tTraceStaticObjects::takeLineMutexBackInForkChild(u32 forkingThread) noexcept
{
    tTrace& trace = engine;
    iSync* sync = trace.mutexObject.load(std::memory_order_relaxed);
    if (sync == nullptr) return;
    const u32 owner = trace.mutexOwner.load(std::memory_order_relaxed);
    if (owner != 0 && owner == forkingThread) {
        trace.mutexOwner.store(tThreadUtility::getCurrentThreadId(), std::memory_order_relaxed);
        return;
    }
    if (owner != 0) {
        trace.writePosition = trace.lineBuffer;
        trace.suppressed = 0;
        trace.mutexOwner.store(0, std::memory_order_relaxed);
    }
    // Free, or held by a thread the child does not have (also one that had
    // taken it and not yet said so, or said it was done and not yet given it back).
    sync->release(nullptr);
}

void tTrace::enableMutex() noexcept
{
    // The fork handlers, once per loaded library (the C library drops them
    // when the library is unloaded).
    static std::atomic<bool> forkHandlersRegistered{false};
    if (!forkHandlersRegistered.exchange(true, std::memory_order_acq_rel))
        pthread_atfork(beforeFork, nullptr, inForkChild);
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    if (sync == nullptr) {
        iSync::tParam param{};
        param.word[0] = 1;
        param.word[1] = 0;
        param.word[3] = reinterpret_cast<std::uintptr_t>(kMutexName);
        if (mutexKernelToken[0] == 0 && mutexKernelToken[1] == 0) {
            param.word[2] = iSync::kKindNamedMutex;
        } else {
            param.word[2] = iSync::kKindKernelMutex;
            param.word[4] = mutexKernelToken[0];
            param.word[5] = mutexKernelToken[1];
        }
        sync = syncOpen(param, nullptr);
        mutexObject.store(sync, std::memory_order_release);
    }
    _changed();
    if (sync == nullptr) {
        // Without the object lines simply run unserialised.
        mutex.store(1, std::memory_order_relaxed);
        return;
    }
    // A signal handler that interrupted this thread's hold of the mutex does
    // not wait for it: it sets the switch under that hold and gives nothing back.
    i32 status = 0;
    sync->wait(-1, &status);
    mutex.store(1, std::memory_order_relaxed);
    if (status >= 0) sync->release(nullptr);
}

void tTrace::disableMutex() noexcept
{
    _changed();
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    if (sync == nullptr) {
        mutex.store(0, std::memory_order_relaxed);
        return;
    }
    i32 status = 0;
    sync->wait(-1, &status);
    mutex.store(0, std::memory_order_relaxed);
    if (status >= 0) sync->release(nullptr);
}

}  // namespace nTALVEN100
