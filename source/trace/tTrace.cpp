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

// The lines being built apart now, on a cache line of its own: every such line
// counts itself in and out, and nothing else is to move with it.
alignas(64) std::atomic<u32> gOpenApart{0};

// The chunks of a line built apart, made outside the mutex as the engine's
// line buffer makes them from empty (as _putChars does): a chunk ends where the
// buffer fills, or after a put one pass of which copied a newline. Each chunk is
// kept followed by a terminator.
class tChunker {
public:
    enum : std::size_t { kCapacity = internal::tTraceApartLine::kLogCapacity + 384 };

    void put(const char* chars, std::size_t length) noexcept { copy(chars, '\0', length); }
    // Count copies of a character that is no newline.
    void putRepeated(char c, std::size_t count) noexcept { copy(nullptr, c, count); }
    // Whether every chunk is whole (the line ended with its newline) and fitted.
    bool whole() const noexcept { return _fits && _inChunk == 0; }
    const char* text() const noexcept { return _text; }
    std::size_t used() const noexcept { return _used; }

private:
    // The characters, or count copies of c when there are none.
    void copy(const char* chars, char c, std::size_t length) noexcept
    {
        std::size_t copied = 0;
        while (copied < length && _fits) {
            std::size_t n = internal::tTraceSiteState::kLineCapacity - _inChunk;
            if (n > length - copied) n = length - copied;
            if (_used + n + 1 > kCapacity) {
                _fits = false;
                return;
            }
            bool newline = false;
            if (chars != nullptr) {
                std::memcpy(_text + _used, chars + copied, n);
                newline = holdsNewline(chars + copied, n);
            } else {
                std::memset(_text + _used, c, n);
            }
            _used += n;
            _inChunk += n;
            copied += n;
            if (newline || _inChunk == internal::tTraceSiteState::kLineCapacity) {
                _text[_used++] = '\0';
                _inChunk = 0;
            }
        }
    }

    std::size_t _used = 0;
    std::size_t _inChunk = 0;
    bool _fits = true;
    char _text[kCapacity];
};

// Replays the log of a line into anything with put and putRepeated: runs of
// puts without a newline go as one text (their chunks end only where the
// buffer fills), a put with a newline goes as it was put.
template <class tSink>
void replayLog(tSink& sink, const internal::tTraceApartLine& line, u32 from, u32 to) noexcept
{
    u32 at = from;
    for (u32 b = 0; b < line.breaks; ++b) {
        const internal::tTraceApartLine::tBreak& put = line.breakAt[b];
        if (put.begin < from || put.end > to) continue;
        if (put.begin > at) sink.put(line.log + at, put.begin - at);
        sink.put(line.log + put.begin, put.end - put.begin);
        at = put.end;
    }
    if (to > at) sink.put(line.log + at, to - at);
}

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
      lineExtra{0, nullptr, nullptr, 0},
      linesApart(0)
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
    if (_isApart()) {
        // A line built apart logs the put; when the log is full, the line holds
        // the mutex from here on and the text goes on below.
        internal::tTraceApartLine& line = internal::tTraceApartLine::current();
        if (_logPut(line, chars, length)) return;
        _holdApartLine(line);
    }
    char*& at = writePosition;
    char* const end = lineBuffer + kLineCapacity;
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
    _holdIfApart();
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
    if (terminator) _holdIfApart();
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
    if (c == '\0' && _writing()) {
        _holdIfApart();
        _line().extra.terminatorPending = 1;
    }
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
    if (&l.text != static_cast<internal::tTraceSiteState*>(this)) {
        _endApartLine(internal::tTraceApartLine::current());
        return *this;
    }
    if (_writing()) {
        // The newline always fits: the buffer never stays full.
        *writePosition++ = '\n';
        _handOver();
    }
    suppressed = 0;
    // The end of the line is taken before the mutex goes, so that the next line
    // (on any thread) reads it under the mutex. Only a delta reads it, so
    // without deltas no line pays for the reading; switching deltas on takes
    // one instead.
    if ((timeDelta | calibrating) != 0) lastLineEnd = palReadTimeStampCounter();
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

void tTrace::_lockBriefly(iSync* sync) noexcept
{
    for (unsigned spins = 0; spins < 100; ++spins) {
        if (sync->tryWait(nullptr)) return;
        palCpuRelax();
    }
    sync->wait(-1, nullptr);
}

bool tTrace::_beginApartLine(tTraceType type, bool fits) noexcept
{
    internal::tTraceApartLine& line = internal::tTraceApartLine::current();
    // A prefix inside a line of this thread: the line holds the mutex, and the
    // new prefix continues it as the serialised engine's does.
    if (line.open) {
        _holdApartLine(line);
        return false;
    }
    // A delta needs the previous line's end, the calibration measures the whole
    // line; and a line that holds the mutex already keeps it.
    if (!fits || linesApart.load(std::memory_order_relaxed) == 0 || timeDelta != 0 || calibrating != 0 ||
        mutexOwner.load(std::memory_order_relaxed) == tThreadUtility::getCurrentThreadId())
        return false;
    // Counted before the flag is read again, so that disableMutex, which clears
    // the flag and then waits for the count, either sees this line or this line
    // sees the flag cleared.
    gOpenApart.fetch_add(1, std::memory_order_seq_cst);
    if (mutex.load(std::memory_order_seq_cst) == 0) {
        gOpenApart.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    line.open = true;
    line.type = static_cast<u32>(type);
    line.indentAt = 0;
    line.logUsed = 0;
    line.breaks = 0;
    line.text.suppressed = 0;
    line.extra = internal::tTraceLineExtra{0, nullptr, nullptr, 0};
    return true;
}

bool tTrace::_logPut(internal::tTraceApartLine& line, const char* chars, std::size_t length) noexcept
{
    if (length > internal::tTraceApartLine::kLogCapacity - line.logUsed) return false;
    const bool newline = holdsNewline(chars, length);
    if (newline && line.breaks == internal::tTraceApartLine::kBreakCapacity) return false;
    std::memcpy(line.log + line.logUsed, chars, length);
    if (newline) line.breakAt[line.breaks++] = {line.logUsed, line.logUsed + static_cast<u32>(length)};
    line.logUsed += static_cast<u32>(length);
    return true;
}

void tTrace::_holdIfApart() noexcept
{
    if (_isApart()) _holdApartLine(internal::tTraceApartLine::current());
}

void tTrace::_holdApartLine(internal::tTraceApartLine& line) noexcept
{
    // The mutex is held to the line's end as putPrefix holds it.
    _lockBriefly(mutexObject.load(std::memory_order_acquire));
    mutexOwner.store(tThreadUtility::getCurrentThreadId(), std::memory_order_relaxed);
    const u32 rejected = line.text.suppressed;
    _replayApartLine(line);
    suppressed = rejected;
}

void tTrace::_replayRange(const internal::tTraceApartLine& line, u32 from, u32 to) noexcept
{
    struct tEngineSink {
        tTrace& engine;
        void put(const char* chars, std::size_t length) noexcept { engine._putChars(chars, length); }
    } sink{*this};
    replayLog(sink, line, from, to);
}

void tTrace::_deliverChunks(const char* chunks, std::size_t length) noexcept
{
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = std::strlen(chunks + at);
        if (directDestination != nullptr) {
            _deliver(chunks + at, n);
        } else {
            ++handOvers;
            destination->put(chunks + at);
        }
        at += n + 1;
    }
}

void tTrace::_replayApartLine(internal::tTraceApartLine& line) noexcept
{
    // From here on the calling thread writes through the engine's own buffer.
    line.open = false;
    gOpenApart.fetch_sub(1, std::memory_order_seq_cst);
    const u32 saved = suppressed;
    suppressed = line.text.suppressed;
    const i32 level = _nestingAtLine(line.type);
    if (_writing()) {
        _replayRange(line, 0, line.indentAt);
        if (indenting != 0) _putRepeated(' ', 2 * static_cast<std::size_t>(level));
        _replayRange(line, line.indentAt, line.logUsed);
    }
    suppressed = saved;
}

void tTrace::_endApartLine(internal::tTraceApartLine& line) noexcept
{
    const bool written = enabled != 0 && line.text.suppressed == 0;
    if (written && !_logPut(line, "\n", 1)) {
        _holdApartLine(line);
        endl();
        return;
    }
    // A plain line that is not written shows nothing and moves nothing.
    if (!written && line.type == kTraceNormal) {
        line.open = false;
        gOpenApart.fetch_sub(1, std::memory_order_seq_cst);
        return;
    }
    iSync* sync = mutexObject.load(std::memory_order_acquire);
    if (!written) {
        _lockBriefly(sync);
        _replayApartLine(line);
        sync->release(nullptr);
        return;
    }
    // The chunks are made here, outside the mutex, for the nesting level of
    // now; under the mutex they go out as they are when that level still holds
    // and no text put outside a line waits in the engine's buffer, and the line
    // is replayed there otherwise.
    i32 assumed = __atomic_load_n(&nestingLevel, __ATOMIC_RELAXED);
    if (line.type == kTraceBlockExit) --assumed;
    if (assumed < 0) assumed = 0;
    tChunker chunker;
    replayLog(chunker, line, 0, line.indentAt);
    if (indenting != 0) chunker.putRepeated(' ', 2 * static_cast<std::size_t>(assumed));
    replayLog(chunker, line, line.indentAt, line.logUsed);
    _lockBriefly(sync);
    if (chunker.whole() && writePosition == lineBuffer && suppressed == 0 &&
        _nestingAtLineIf(line.type, assumed)) {
        line.open = false;
        gOpenApart.fetch_sub(1, std::memory_order_seq_cst);
        _deliverChunks(chunker.text(), chunker.used());
    } else {
        _replayApartLine(line);
    }
    sync->release(nullptr);
}

i32 tTrace::_nestingAtLine(u32 type) noexcept
{
    // Atomic, so that a line built apart may read the level before it takes the
    // mutex; every line changes it under the mutex.
    i32 level = __atomic_load_n(&nestingLevel, __ATOMIC_RELAXED);
    if (type == kTraceBlockExit) --level;
    if (level < 0) level = 0;
    __atomic_store_n(&nestingLevel, type == kTraceBlockEntry ? level + 1 : level, __ATOMIC_RELAXED);
    return level;
}

bool tTrace::_nestingAtLineIf(u32 type, i32 expected) noexcept
{
    i32 level = __atomic_load_n(&nestingLevel, __ATOMIC_RELAXED);
    if (type == kTraceBlockExit) --level;
    if (level < 0) level = 0;
    if (level != expected) return false;
    __atomic_store_n(&nestingLevel, type == kTraceBlockEntry ? level + 1 : level, __ATOMIC_RELAXED);
    return true;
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
    for (unsigned spins = 0; gOpenApart.load(std::memory_order_seq_cst) != 0; ++spins) {
        if (spins < 256)
            palCpuRelax();
        else
            sched_yield();
    }
    if (mutex.load(std::memory_order_seq_cst) == 0) linesApart.store(0, std::memory_order_relaxed);
}

}  // namespace nTALVEN100
