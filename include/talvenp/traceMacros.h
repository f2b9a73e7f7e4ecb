#pragma once
// Trace sites that name their component, line and file by themselves.
//
// A component defines its name and version once, in its build definitions or in
// a header of its own that comes before its sites:
//
//     #define TALVEN_COMPONENT_NAME "myComp"
//     #define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)
//
// (the version may also be given packed, as 0x0120C007). The same two names
// serve the check sites of <talvenp/contracts.h>.
//
// A TALVEN_TRACE_LINE site remembers that its line was rejected (by the filter
// or because tracing is off) while nothing of a rejected line can be seen: no
// time field on, no calibration running, the mutex off, no filter term on the
// thread id. Until the engine's configuration changes, the site's next line of
// the same version and verbosity then returns at once, without the prefix and
// without the engine; its values are still evaluated. Sites whose values include
// an iTraceable object, or whose component name is not constant text, always
// take the engine's whole path.
//
//     void tPump::start(i32& status)
//     {
//         TALVEN_TRACE_SCOPE_OF(100, "tPump::start", this, &status);
//         TALVEN_TRACE_LINE(100, "rate=", rate, " limit=", limit);
//         TALVEN_TRACE_PREFIX(100).put("mask=").put(mask, 16).endl();
//         ...
//     }
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/iTraceable.h>
#include <talvenp/tBlockTracer.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tShortest.h>
#include <talvenp/tTrace.h>
#include <talvenp/traceLineText.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace nTALVEN100::nSite {

// The component's version, given as a tSSVersion or as its packed number.
constexpr tSSVersion componentVersion(tSSVersion version) noexcept { return version; }
constexpr tSSVersion componentVersion(u32 packed) noexcept { return tSSVersion(packed); }

// The status a scope shows: a code variable, a status object, or none.
constexpr i32* statusOf(i32* status) noexcept { return status; }
constexpr tStatus2* statusOf(tStatus2* status) noexcept { return status; }
constexpr i32* statusOf(std::nullptr_t) noexcept { return nullptr; }

// Puts each value after the prefix and ends the line.
template <class... tValues>
inline void traceLine(tTrace& trace, const tValues&... values) noexcept
{
    (trace.put(values), ...);
    trace.endl();
}

// Whether an expression names text that cannot change: an array of constant
// characters, such as a string literal.
template <class tExpression>
inline constexpr bool kConstantText =
    std::is_array_v<std::remove_reference_t<tExpression>> &&
    std::is_same_v<std::remove_cv_t<std::remove_extent_t<std::remove_reference_t<tExpression>>>, char> &&
    std::is_const_v<std::remove_extent_t<std::remove_reference_t<tExpression>>>;

// The values a line may write straight into a client's buffer: texts,
// integers and tShortest numbers, whose writing runs none of the caller's code.
template <class tValue>
inline constexpr bool kDirectText =
    std::is_same_v<std::decay_t<tValue>, const char*> || std::is_same_v<std::decay_t<tValue>, char*>;
template <class tValue>
inline constexpr bool kDirectInteger =
    std::is_same_v<tValue, short> || std::is_same_v<tValue, int> || std::is_same_v<tValue, long> ||
    std::is_same_v<tValue, long long> || std::is_same_v<tValue, unsigned short> ||
    std::is_same_v<tValue, unsigned int> || std::is_same_v<tValue, unsigned long> ||
    std::is_same_v<tValue, unsigned long long>;
template <class tValue>
inline constexpr bool kDirectShortest = std::is_same_v<tValue, tShortest>;
template <class... tValues>
inline constexpr bool kDirectLine =
    ((kDirectText<tValues> || kDirectInteger<tValues> || kDirectShortest<tValues>) && ...);

// A text measured where the line is written, so that the length of a literal
// is a constant there.
struct tDirectText {
    const char* text;
    std::size_t length;
};

template <class tValue>
[[gnu::always_inline]] inline auto directValue(const tValue& value) noexcept
{
    if constexpr (kDirectText<tValue>) {
        const char* text = value;
        return tDirectText{text, text != nullptr ? __builtin_strlen(text) : 0};
    } else {
        return value;
    }
}

// A line being written straight into a client's buffer (see writesDirect): from
// start to out so far, never beyond end.
struct tDirectLine {
    tTrace& trace;
    char* start;
    char* out;
    char* end;
    bool direct;

    [[gnu::always_inline]] bool write(const tDirectText& value) noexcept
    {
        if (value.length > static_cast<std::size_t>(end - out)) return false;
        // A newline makes the engine hand over a chunk after this text; the
        // engine's own path does that.
        if (copyNotingNewline(out, value.text, value.length)) return false;
        out += value.length;
        return true;
    }

    [[gnu::always_inline]] bool write(const tShortest& value) noexcept
    {
        if (end - out < static_cast<std::ptrdiff_t>(tShortest::kMaxText)) return false;
        out = shortestText(out, value);
        return true;
    }

    template <class tInteger>
    [[gnu::always_inline]] bool write(tInteger value) noexcept
    {
        if (end - out < 21) return false;  // a sign and 20 digits
        if constexpr (std::is_signed_v<tInteger>) {
            u64 magnitude = static_cast<u64>(static_cast<i64>(value));
            if (value < 0) {
                *out++ = '-';
                magnitude = u64{0} - magnitude;
            }
            out = decimalDigits(out, magnitude);
        } else {
            out = decimalDigits(out, static_cast<u64>(value));
        }
        return true;
    }

    // The rest of the line goes through the engine: what is written so far
    // becomes the line buffer's text, as the engine would hold it now. Static,
    // so that the line's pointers stay in registers.
    [[gnu::noinline, gnu::cold]] static void fallBack(tTrace& trace, const char* start, const char* out) noexcept
    {
        const std::size_t written = static_cast<std::size_t>(out - start);
        __builtin_memcpy(trace.lineBuffer, start, written);
        trace.writePosition = trace.lineBuffer + written;
    }

    [[gnu::always_inline]] void putToEngine(const tDirectText& value) noexcept { trace.put(value.text); }
    template <class tInteger>
    [[gnu::always_inline]] void putToEngine(tInteger value) noexcept
    {
        trace.put(value);
    }

    template <class tValue>
    [[gnu::always_inline]] void put(const tValue& value) noexcept
    {
        if (direct) {
            if (write(value)) return;
            fallBack(trace, start, out);
            direct = false;
        }
        putToEngine(value);
    }
};

// What one trace site knows of its line. The key (version and verbosity) is the
// first one the site wrote and stays so: a site reached with another key (an
// inline function or a template passing its caller's level) takes the engine's
// path for that one. The rejection is the engine's generation at which the line
// was found rejected, 0 when none is known; each is one word, so threads
// running the site at once read it whole.
//
// A written line's prefix is kept too, while no field of it varies per line (no
// time field, no thread id, no calibration, no filter term on the thread id):
// its bytes without the indentation, valid at the generation it was taken at.
// The site's next line then copies them straight into the line buffer, while
// the mutex is off and they fit without ending a chunk, and adds the
// indentation of the current nesting level.
struct tTraceSiteCache {
    enum : unsigned int { kPrefixCapacity = 112 };

    std::atomic<u64> key{0};
    std::atomic<u64> rejectedAt{0};
    // The generation the prefix bytes hold at, 0 while none do.
    std::atomic<u64> prefixAt{0};
    // 1 while a thread stores the prefix; others leave it.
    std::atomic<u32> storing{0};
    u32 prefixLength{0};
    char prefix[kPrefixCapacity]{};

    static constexpr u64 keyOf(tSSVersion version, unsigned int verbosity) noexcept
    {
        return u64{version.getValue()} << 32 | verbosity;
    }

    bool skips(u64 lineKey) const noexcept
    {
        return rejectedAt.load(std::memory_order_relaxed) == tTrace::generation() &&
               key.load(std::memory_order_relaxed) == lineKey;
    }

    // Begins the line from the kept prefix when it holds; false when the engine
    // must write it.
    bool putsPrefix(tTrace& trace, u64 lineKey) noexcept
    {
        if (prefixAt.load(std::memory_order_acquire) != tTrace::generation() ||
            key.load(std::memory_order_relaxed) != lineKey)
            return false;
        if ((trace.mutex.load(std::memory_order_relaxed) | trace.calibrating) != 0) return false;
        if (trace.nestingLevel < 0) trace.nestingLevel = 0;
        const std::size_t indentation = trace.indenting != 0 ? 2 * static_cast<std::size_t>(trace.nestingLevel) : 0;
        const std::size_t length = prefixLength;
        char* const out = trace.writePosition;
        if (length + indentation >= static_cast<std::size_t>(trace.lineBuffer + tTrace::kLineCapacity - out))
            return false;
        __builtin_memcpy(out, prefix, length);
        __builtin_memset(out + length, ' ', indentation);
        trace.writePosition = out + length + indentation;
        trace.suppressed = 0;
        return true;
    }

    // Writes the whole line straight into the client's buffer when the engine's
    // destination is one and the line would reach it as it stands: the kept
    // prefix holds, no text is pending, the mutex is off and the line fits below
    // the buffer's limit and into the line buffer. The client's buffer then
    // ends as the engine's chunk would have left it (chunk boundaries show in a
    // client's buffer only through a terminator inside a text, which no text
    // put by strlen holds). A value the shortcut cannot take (a newline, no
    // room) hands what is written to the line buffer, and the engine goes on.
    // False when nothing was written.
    static bool mayWriteDirect(const tTrace& trace) noexcept { return trace.directDestination != nullptr; }

    template <class... tValues>
    bool writesDirect(tTrace& trace, u64 lineKey, const tValues&... values) noexcept
    {
        tCTFTraceDestination* const client = trace.directDestination;
        if (client == nullptr || prefixAt.load(std::memory_order_acquire) != tTrace::generation() ||
            key.load(std::memory_order_relaxed) != lineKey)
            return false;
        if ((trace.mutex.load(std::memory_order_relaxed) | trace.calibrating) != 0 || trace.enabled == 0 ||
            trace.writePosition != trace.lineBuffer || trace.mutexOwner.load(std::memory_order_relaxed) != 0)
            return false;
        const long at = *client->position;
        if (at < 0 || at >= client->limit) return false;
        // Room for the text before the newline: the newline and a terminator
        // stay below the limit, and the text fits the line buffer unfilled.
        const long belowLimit = client->limit - at - 2;
        const long room = belowLimit < static_cast<long>(tTrace::kLineCapacity) - 1
                              ? belowLimit
                              : static_cast<long>(tTrace::kLineCapacity) - 1;
        if (trace.nestingLevel < 0) trace.nestingLevel = 0;
        const std::size_t indentation = trace.indenting != 0 ? 2 * static_cast<std::size_t>(trace.nestingLevel) : 0;
        const std::size_t length = prefixLength;
        if (room < 0 || length + indentation > static_cast<std::size_t>(room)) return false;
        char* const start = client->buffer + at;
        copyShort(start, prefix, length);
        if (indentation != 0) __builtin_memset(start + length, ' ', indentation);
        trace.suppressed = 0;
        tDirectLine line{trace, start, start + length + indentation, start + room, true};
        (line.put(values), ...);
        if (!line.direct) {
            trace.endl();
            return true;
        }
        line.out[0] = '\n';
        line.out[1] = '\0';
        *client->position = at + static_cast<long>(line.out + 1 - start);
        ++trace.handOvers;
        return true;
    }

    // Begins the line through the engine; whether it is written. A rejection that
    // will repeat and a prefix that will are noted.
    bool writesPrefix(tTrace& trace, u64 lineKey, const char* component, tSSVersion version, unsigned int line,
                      const char* file, unsigned int verbosity) noexcept
    {
        const u64 generation = tTrace::generation();
        trace.putPrefix(component, version, line, file, verbosity);
        if (noteRejection(trace, lineKey, generation)) return false;
        if (lineKey != 0) keepPrefix(trace, lineKey, generation);
        return true;
    }

    // After the engine wrote a line's prefix (the line holds the mutex when it
    // is on): keeps its bytes when nothing of them varies per line and they went
    // out in no chunk.
    [[gnu::noinline]] void keepPrefix(const tTrace& trace, u64 lineKey, u64 generation) noexcept
    {
        const char* const start = trace.prefixStart;
        if (start == nullptr || !trace._writing() || prefixAt.load(std::memory_order_relaxed) == generation ||
            !trace._prefixRepeats())
            return;
        const std::size_t indentation = trace.indenting != 0 ? 2 * static_cast<std::size_t>(trace.nestingLevel) : 0;
        const std::size_t written = static_cast<std::size_t>(trace.writePosition - start);
        if (written < indentation || written - indentation > kPrefixCapacity) return;
        const std::size_t length = written - indentation;
        for (std::size_t i = 0; i < length; ++i)
            if (start[i] == '\n') return;
        u64 expected = 0;
        if (!key.compare_exchange_strong(expected, lineKey, std::memory_order_relaxed) && expected != lineKey)
            return;
        if (storing.exchange(1, std::memory_order_acquire) != 0) return;
        // The bytes change only when the generation did, which no line of
        // another thread sees at the same time (configuration and tracing do
        // not overlap); the release makes them whole for whoever reads the
        // generation.
        prefixAt.store(0, std::memory_order_relaxed);
        __builtin_memcpy(prefix, start, length);
        prefixLength = static_cast<u32>(length);
        prefixAt.store(generation, std::memory_order_release);
        storing.store(0, std::memory_order_release);
    }

    // After the prefix: whether the line is rejected, noting a rejection that
    // will repeat. The generation is the one before the prefix.
    [[gnu::noinline]] bool noteRejection(const tTrace& trace, u64 lineKey, u64 generation) noexcept
    {
        if (trace._writing()) return false;
        if (lineKey == 0 || !trace._rejectionRepeats()) return true;
        u64 expected = 0;
        if (key.compare_exchange_strong(expected, lineKey, std::memory_order_relaxed) || expected == lineKey)
            rejectedAt.store(generation, std::memory_order_relaxed);
        return true;
    }
};

template <class... tValues>
inline constexpr bool kMaySkip = !(std::is_base_of_v<iTraceable, tValues> || ...);

// One whole line at a site: returns at once while the site's rejection holds,
// otherwise writes the prefix, the values and the end. A rejected line puts no
// value: every put of it would be dropped.
template <bool kCacheable, class... tValues>
inline void traceLineAt(tTraceSiteCache& site, const char* component, tSSVersion version, unsigned int line,
                        const char* file, unsigned int verbosity, const tValues&... values) noexcept
{
    if constexpr (kCacheable && kMaySkip<tValues...>) {
        const u64 lineKey = tTraceSiteCache::keyOf(version, verbosity);
        if (site.skips(lineKey)) [[likely]]
            return;
        tTrace& trace = tTrace::getInstance();
        if constexpr (kDirectLine<tValues...>) {
            if (tTraceSiteCache::mayWriteDirect(trace) && site.writesDirect(trace, lineKey, directValue(values)...))
                [[likely]]
                return;
        }
        if (site.putsPrefix(trace, lineKey)) [[likely]] {
            (trace.put(values), ...);
            trace.endl();
            return;
        }
        if (site.writesPrefix(trace, lineKey, component, version, line, file, verbosity)) (trace.put(values), ...);
        trace.endl();
    } else {
        traceLine(tTrace::getInstance().putPrefix(component, version, line, file, verbosity), values...);
    }
}

}  // namespace nTALVEN100::nSite

#define TALVEN_SITE_VERSION_ ::nTALVEN100::nSite::componentVersion(TALVEN_COMPONENT_VERSION)
#define TALVEN_SITE_PASTE2_(a, b) a##b
#define TALVEN_SITE_PASTE_(a, b) TALVEN_SITE_PASTE2_(a, b)

// Begins a line of the given verbosity with its prefix and yields the engine;
// the site puts its values and ends the line with endl().
#define TALVEN_TRACE_PREFIX(verbosity)                                                                   \
    ::nTALVEN100::tTrace::getInstance().putPrefix(TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, \
                                                  __FILE__, (verbosity))

// One whole line: the prefix, each value as put writes it, and the end.
#define TALVEN_TRACE_LINE(verbosity, ...)                                                                  \
    ::nTALVEN100::nSite::traceLineAt<::nTALVEN100::nSite::kConstantText<decltype((TALVEN_COMPONENT_NAME))>>( \
        []() noexcept -> ::nTALVEN100::nSite::tTraceSiteCache& {                                           \
            static constinit ::nTALVEN100::nSite::tTraceSiteCache talvenSite_;                             \
            return talvenSite_;                                                                            \
        }(),                                                                                               \
        TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, (verbosity) __VA_OPT__(, ) __VA_ARGS__)

// Traces the rest of the enclosing scope: an entry line now, the exit line when
// the scope ends. The message is the scope's text (or nullptr).
#define TALVEN_TRACE_SCOPE(verbosity, message)                                                            \
    ::nTALVEN100::tBlockTracer TALVEN_SITE_PASTE_(talvenScopeTracer_, __LINE__)(                          \
        TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, (verbosity), (message), nullptr, \
        static_cast<::i32*>(nullptr), ::nTALVEN100::tTrace::getInstance())

// The same, showing the object the scope works on (at entry) and a status at
// entry and exit: the address of an i32 code or of a tStatus2, or nullptr.
#define TALVEN_TRACE_SCOPE_OF(verbosity, message, object, status)                                           \
    ::nTALVEN100::tBlockTracer TALVEN_SITE_PASTE_(talvenScopeTracer_, __LINE__)(                            \
        TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, (verbosity), (message), (object), \
        ::nTALVEN100::nSite::statusOf(status), ::nTALVEN100::tTrace::getInstance())
