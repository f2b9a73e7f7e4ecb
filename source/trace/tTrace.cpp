#include <talvenp/tTrace.h>

#include <qzpal/cpu.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>

#include "package/initOrder.h"
#include "trace/traceFilter.h"
#include "trace/traceLineApart.h"
#include "trace/tracePrefixFields.h"
#include "trace/traceStatics.h"
#include <talvenp/internal/shortText.h>

#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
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
      lineExtra{0, nullptr, 0},
      linesApart(0),
      openApart(0),
      nextTicket(0),
      servingTicket(0)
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

    iSync* sync = mutexObject.exchange(nullptr);
    mutex.store(0, std::memory_order_relaxed);
    linesApart.store(0, std::memory_order_relaxed);
    if (sync != nullptr) syncClose(sync, nullptr);

    _removeFilterTerms(kFieldAll);
    _memDelete(filter);
    filter = nullptr;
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
bool tTrace::_rejectionRepeats() noexcept
{
    return !_writing() && timeStamp == 0 && timeDelta == 0 && calibrating == 0 &&
           !_filterUses(kFieldThreadId);
}

bool tTrace::_prefixRepeats() const noexcept
{
    bool varies = false;
    tPrefixFieldWalk::each(*this, [&](auto id, bool on) { varies |= on && tPrefixFieldWalk::kFields[id].variesPerLine; });
    return !varies && calibrating == 0 && !_filterUses(kFieldThreadId);
}

// ---------------------------------------------------------------------------
// The writers.

void tTrace::_putString(const char* text, u32 maximum, u32* count) noexcept
{
    if (!_writing() || text == nullptr) return;
    _putChars(text, std::strlen(text), maximum, count);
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
    const tLine l = _line();
    char*& at = l.text.writePosition;
    char* const end = l.text.lineBuffer + kLineCapacity;
    // Most texts fit into the buffer without filling it: one copy, and the
    // buffer goes out only when the text held a newline.
    if (length < static_cast<std::size_t>(end - at)) {
        const bool newline = copyNotingNewline(at, chars, length);
        at += length;
        if (newline) _handOver();
        return;
    }
    std::size_t copied = 0;
    while (copied < length) {
        // One pass copies what fits into the buffer; the buffer goes out when it
        // is full or when this pass copied a newline.
        std::size_t n = static_cast<std::size_t>(end - at);
        if (n > length - copied) n = length - copied;
        std::memcpy(at, chars + copied, n);
        const bool newline = holdsNewline(chars + copied, n);
        at += n;
        copied += n;
        if (newline || at == end) _handOver();
    }
}

void tTrace::_useDestination(iTraceDestination& newDestination) noexcept
{
    destination = &newDestination;
    // Only the library's own class, a derived one may treat its text otherwise;
    // and only over a buffer, which the destination keeps for its lifetime.
    auto* client = typeid(newDestination) == typeid(tCTFTraceDestination)
                       ? static_cast<tCTFTraceDestination*>(&newDestination)
                       : nullptr;
    directDestination = client != nullptr && client->buffer != nullptr ? static_cast<internal::tClientBuffer*>(client)
                                                                       : nullptr;
}

void tTrace::_handOver() noexcept
{
    const tLine l = _line();
    if (&l.text != static_cast<internal::tTraceSiteState*>(this)) {
        _handOverApart(internal::tTraceApartLine::current());
        return;
    }
    *writePosition = '\0';
    const std::size_t length = static_cast<std::size_t>(writePosition - lineBuffer);
    writePosition = lineBuffer;
    if (directDestination != nullptr && lineExtra.terminatorPending == 0) {
        _deliver(lineBuffer, length);
        return;
    }
    ++handOvers;
    if (lineExtra.terminatorPending == 1) lineExtra.terminatorPending = 0;
    destination->put(lineBuffer);
}

void tTrace::_deliver(const char* chunk, std::size_t length) noexcept
{
    ++handOvers;
    if (directDestination == nullptr) {
        destination->put(chunk);
        return;
    }
    // What tCTFTraceDestination::put(text) does, with the chunk's length
    // known: the text up to the limit, its terminator when room remains.
    internal::tClientBuffer& client = *directDestination;
    const long at = *client.position;
    if (at < 0 || at >= client.limit) return;
    const std::size_t room = static_cast<std::size_t>(client.limit - at);
    const std::size_t n = length < room ? length : room;
    std::memcpy(client.buffer + at, chunk, n);
    *client.position = at + static_cast<long>(n);
    if (*client.position < client.limit) client.buffer[*client.position] = '\0';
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
    const tLine l = _line();
    std::size_t i = 0;
    while (i < length && units[i] != 0) {
        char* const end = l.text.lineBuffer + kLineCapacity;
        char* out = l.text.writePosition;
        bool newline = false;
        for (; out < end && i < length && units[i] != 0; ++out, ++i) {
            const char c = static_cast<char>(units[i] & 0xFFu);
            *out = c != '\0' ? c : '?';
            newline |= c == '\n';
        }
        l.text.writePosition = out;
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
    u32& pending = _line().extra.terminatorPending;
    if (terminator) pending = 2;
    _putChars(text, count);
    if (terminator) pending = 1;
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
    if (c == '\0' && _writing()) _line().extra.terminatorPending = 1;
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
    const tLine l = _line();
    if (enabled != 0 && l.text.suppressed == 0) {
        // The newline always fits: the buffer never stays full.
        *l.text.writePosition++ = '\n';
        _handOver();
    }
    l.text.suppressed = 0;
    // The end of the line is taken before the mutex goes, so that the next line
    // (on any thread) reads it under the mutex. Only a delta reads it, so
    // without deltas no line pays for the reading; switching deltas on takes
    // one instead.
    if ((timeDelta | calibrating) != 0) lastLineEnd = palReadTimeStampCounter();
    if (&l.text != static_cast<internal::tTraceSiteState*>(this))
        _endApartLine(internal::tTraceApartLine::current());
    else
        _releaseLineMutex();
    return *this;
}

// ---------------------------------------------------------------------------
// Lines built apart.

internal::tTraceApartLine& internal::tTraceApartLine::current() noexcept
{
    static thread_local constinit tTraceApartLine line{};
    return line;
}

tTrace::tLine tTrace::_threadLine() noexcept
{
    internal::tTraceApartLine& line = internal::tTraceApartLine::current();
    if (line.open) return {line.text, line.extra};
    return {*this, lineExtra};
}

bool tTrace::_beginApartLine() noexcept
{
    internal::tTraceApartLine& line = internal::tTraceApartLine::current();
    if (line.open) return true;
    // A delta needs the previous line's end, the calibration measures the whole
    // line; and a line that holds the mutex already keeps it.
    if (linesApart.load(std::memory_order_relaxed) == 0 || timeDelta != 0 || calibrating != 0 ||
        mutexOwner.load(std::memory_order_relaxed) == tThreadUtility::getCurrentThreadId())
        return false;
    // Counted before the flag is read again, so that disableMutex, which clears
    // the flag and then waits for the count, either sees this line or this line
    // sees the flag cleared.
    openApart.fetch_add(1, std::memory_order_seq_cst);
    if (mutex.load(std::memory_order_seq_cst) == 0) {
        openApart.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    line.open = true;
    line.ticketed = false;
    line.holdsTurn = false;
    line.pendingUsed = 0;
    line.text.writePosition = line.text.lineBuffer;
    line.text.suppressed = 0;
    line.extra = internal::tTraceLineExtra{0, nullptr, 0};
    return true;
}

i32 tTrace::_orderApartLine(internal::tTraceApartLine& line, bool writing, tTraceType type) noexcept
{
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    sync->wait(-1, nullptr);
    if (!line.ticketed) {
        line.ticket = nextTicket++;
        line.ticketed = true;
    }
    // Text put outside any line begins the line that follows, as it would in
    // the engine's own buffer.
    if (writing && writePosition != lineBuffer) {
        const std::size_t held = static_cast<std::size_t>(writePosition - lineBuffer);
        const std::size_t room = static_cast<std::size_t>(line.text.lineBuffer + kLineCapacity -
                                                          line.text.writePosition);
        const std::size_t n = held < room ? held : room;
        std::memcpy(line.text.writePosition, lineBuffer, n);
        line.text.writePosition += n;
        writePosition = lineBuffer;
        if (lineExtra.terminatorPending != 0) line.extra.terminatorPending = 1;
        lineExtra.terminatorPending = 0;
    }
    if (type == kTraceBlockExit) --nestingLevel;
    if (nestingLevel < 0) nestingLevel = 0;
    const i32 level = nestingLevel;
    if (type == kTraceBlockEntry) ++nestingLevel;
    sync->release(nullptr);
    return level;
}

void tTrace::_handOverApart(internal::tTraceApartLine& line) noexcept
{
    char* const text = line.text.lineBuffer;
    *line.text.writePosition = '\0';
    // The destination would see the chunk up to its first terminator.
    const std::size_t length = std::strlen(text);
    line.text.writePosition = text;
    ++line.text.handOvers;
    if (line.extra.terminatorPending == 1) line.extra.terminatorPending = 0;
    if (!line.holdsTurn && line.pendingUsed + length + 2 <= internal::tTraceApartLine::kPendingCapacity) {
        char* const at = line.pending + line.pendingUsed;
        at[0] = static_cast<char>(static_cast<unsigned char>(length));
        std::memcpy(at + 1, text, length + 1);
        line.pendingUsed += static_cast<u32>(length + 2);
        return;
    }
    _takeTurn(line);
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    sync->wait(-1, nullptr);
    _deliver(text, length);
    sync->release(nullptr);
}

void tTrace::_takeTurn(internal::tTraceApartLine& line) noexcept
{
    if (!line.holdsTurn) {
        for (unsigned spins = 0; servingTicket.load(std::memory_order_acquire) != line.ticket; ++spins) {
            if (spins < 256)
                palCpuRelax();
            else
                sched_yield();
        }
        line.holdsTurn = true;
    }
    if (line.pendingUsed == 0) return;
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    sync->wait(-1, nullptr);
    for (u32 at = 0; at < line.pendingUsed;) {
        const std::size_t length = static_cast<unsigned char>(line.pending[at]);
        _deliver(line.pending + at + 1, length);
        at += static_cast<u32>(length + 2);
    }
    sync->release(nullptr);
    line.pendingUsed = 0;
}

void tTrace::_endApartLine(internal::tTraceApartLine& line) noexcept
{
    if (line.ticketed) {
        _takeTurn(line);
        servingTicket.store(line.ticket + 1, std::memory_order_release);
    }
    line.ticketed = false;
    line.holdsTurn = false;
    line.open = false;
    openApart.fetch_sub(1, std::memory_order_seq_cst);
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
        sync->wait(-1, nullptr);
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

void tTrace::enableMutex() noexcept
{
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
    sync->wait(-1, nullptr);
    mutex.store(1, std::memory_order_relaxed);
    linesApart.store(1, std::memory_order_relaxed);
    sync->release(nullptr);
}

void tTrace::disableMutex() noexcept
{
    _changed();
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    if (sync == nullptr) {
        mutex.store(0, std::memory_order_relaxed);
        return;
    }
    sync->wait(-1, nullptr);
    mutex.store(0, std::memory_order_seq_cst);
    sync->release(nullptr);
    // Lines built apart go on so until they end, and no line begins apart any
    // more; only then do writers stop looking for the thread's line. The
    // calling thread's own open line would wait for itself: it is left so.
    if (internal::tTraceApartLine::current().open) return;
    for (unsigned spins = 0; openApart.load(std::memory_order_seq_cst) != 0; ++spins) {
        if (spins < 256)
            palCpuRelax();
        else
            sched_yield();
    }
    if (mutex.load(std::memory_order_seq_cst) == 0) linesApart.store(0, std::memory_order_relaxed);
}

}  // namespace nTALVEN100
