#pragma once
// NOT API. Internal to talvenp: the machinery behind the trace sites of
// <talvenp/traceMacros.h> (the site cache and the straight line into a client's
// buffer). Client code uses the macros; nothing here is to be named by it, and
// it may change with any release.
//
// A site reaches the engine only through the engine's site state
// (<talvenp/internal/traceSiteState.h>, layout pinned), its public calls and
// the one entry writeSitePrefix. Each site's cache is an object of internal
// linkage in its translation unit (see siteCache), so no site gives a client
// module a GNU_UNIQUE symbol, wherever it stands: in a plain function, an
// inline function or a template.
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/export.h>
#include <talvenp/iTraceable.h>
#include <talvenp/internal/shortText.h>
#include <talvenp/internal/traceSiteState.h>
#include <talvenp/tShortest.h>
#include <talvenp/tTrace.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace nTALVEN100::internal {

// Whether a macro argument, after its own macros are expanded, is a narrow
// string literal: its spelling begins with a double quote and it names an array
// of constant characters (which "text" + n, spelt alike, does not). A site keeps
// what it learnt only about such a text, which is fixed where the site stands;
// any other text (an array on the stack filled at run time, a template's
// parameter) may hold another name at the next call at the same address.
template <class tExpression>
inline constexpr bool kConstantText = std::is_array_v<std::remove_reference_t<tExpression>>&&
    std::is_same_v<std::remove_cv_t<std::remove_extent_t<std::remove_reference_t<tExpression>>>, char>&&
        std::is_const_v<std::remove_extent_t<std::remove_reference_t<tExpression>>>;
#define TALVEN_SITE_SPELLING2_(text) #text
#define TALVEN_SITE_SPELLING_(text) TALVEN_SITE_SPELLING2_(text)
#define TALVEN_SITE_LITERAL_(text) \
    (TALVEN_SITE_SPELLING_(text)[0] == '"' && ::nTALVEN100::internal::kConstantText<decltype((text))>)

// The values a line may write straight into a client's buffer: texts,
// integers and tShortest numbers, whose writing runs none of the caller's code.
template <class tValue>
inline constexpr bool kDirectText =
    std::is_same_v<std::decay_t<tValue>, const char*> || std::is_same_v<std::decay_t<tValue>, char*> ||
    std::is_same_v<tValue, std::string> || std::is_same_v<tValue, std::string_view>;
template <class tValue>
inline constexpr bool kDirectInteger =
    std::is_same_v<tValue, short> || std::is_same_v<tValue, int> || std::is_same_v<tValue, long> ||
    std::is_same_v<tValue, long long> || std::is_same_v<tValue, unsigned short> ||
    std::is_same_v<tValue, unsigned int> || std::is_same_v<tValue, unsigned long> ||
    std::is_same_v<tValue, unsigned long long>;
template <class tValue>
inline constexpr bool kDirectShortest = std::is_same_v<tValue, tShortest>;
template <class... tValues>
inline constexpr bool kDirectLine = ((kDirectText<tValues> || kDirectInteger<tValues> ||
                                      kDirectShortest<tValues>)&&...);

// A line whose values include an object that writes itself always takes the
// engine's whole path: its putTo is the caller's code and must run.
template <class... tValues>
inline constexpr bool kMaySkip = !(std::is_base_of_v<iTraceable, tValues> || ...);

// A text measured where the line is written, so that the length of a literal
// is a constant there. A standard string counts up to its first terminator, as
// the engine's put of it does.
struct tDirectText {
    const char* text;
    std::size_t length;
};

template <class tValue>
[[gnu::always_inline]] inline auto directValue(const tValue& value) noexcept
{
    if constexpr (std::is_same_v<tValue, std::string> || std::is_same_v<tValue, std::string_view>) {
        const std::string_view view(value);
        const std::size_t end = view.find('\0');
        return tDirectText{view.data(), end == std::string_view::npos ? view.size() : end};
    } else if constexpr (kDirectText<tValue>) {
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
    tTraceSiteState& state;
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
    [[gnu::noinline, gnu::cold]] static void fallBack(tTraceSiteState& state, const char* start,
                                                      const char* out) noexcept
    {
        const std::size_t written = static_cast<std::size_t>(out - start);
        __builtin_memcpy(state.lineBuffer, start, written);
        state.writePosition = state.lineBuffer + written;
    }

    [[gnu::always_inline]] void putToEngine(const tDirectText& value) noexcept
    {
        trace.put(std::string_view(value.text, value.length));
    }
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
            fallBack(state, start, out);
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
// The site's next line then copies them straight into the line buffer (taking
// the mutex first while it is on), while they fit without ending a chunk, and
// adds the indentation of the current nesting level.
//
// The library fills the cache (writeSitePrefix, declared with the engine), so its layout is part of the
// binary interface, as the site state's is.
struct tTraceSiteCache {
    enum : unsigned int { kPrefixCapacity = 112 };

    std::atomic<u64> key;
    std::atomic<u64> rejectedAt;
    // The generation the prefix bytes hold at, 0 while none do.
    std::atomic<u64> prefixAt;
    // 1 while a thread stores the prefix; others leave it.
    std::atomic<u32> storing;
    u32 prefixLength;
    char prefix[kPrefixCapacity];

    static constexpr u64 keyOf(tSSVersion version, unsigned int verbosity) noexcept
    {
        return u64{version.getValue()} << 32 | verbosity;
    }

    bool skips(u64 lineKey) const noexcept
    {
        return rejectedAt.load(std::memory_order_relaxed) == tTrace::generation() &&
               key.load(std::memory_order_relaxed) == lineKey;
    }

    bool holdsPrefix(u64 lineKey) const noexcept
    {
        return prefixAt.load(std::memory_order_acquire) == tTrace::generation() &&
               key.load(std::memory_order_relaxed) == lineKey;
    }

    // Begins the line from the kept prefix when it holds; false when the engine
    // must write it. With the mutex on, the line takes it first, as putPrefix
    // would (and keeps it when the engine writes the prefix after all).
    bool putsPrefix(tTrace& trace, tTraceSiteState& state, u64 lineKey) noexcept
    {
        if (!holdsPrefix(lineKey) || state.calibrating != 0) return false;
        if (state.mutex.load(std::memory_order_relaxed) != 0) lockSiteLine(trace);
        const std::size_t indentation = beginLineIndentation(state);
        const std::size_t length = prefixLength;
        char* const out = state.writePosition;
        if (length + indentation >= static_cast<std::size_t>(state.lineBuffer + tTraceSiteState::kLineCapacity - out))
            return false;
        copyShort(out, prefix, length);
        if (indentation != 0) __builtin_memset(out + length, ' ', indentation);
        state.writePosition = out + length + indentation;
        state.suppressed = 0;
        return true;
    }

    // Writes the whole line straight into the client's buffer when the engine's
    // destination is one and the line would reach it as it stands: the kept
    // prefix holds, no text is pending and the line fits below the buffer's
    // limit and into the line buffer. With the mutex on, the line holds it
    // meanwhile, as the engine's line would. The client's buffer then
    // ends as the engine's chunk would have left it (chunk boundaries show in a
    // client's buffer only through a terminator inside a text, which no text
    // put by strlen holds). A value the shortcut cannot take (a newline, no
    // room) hands what is written to the line buffer, and the engine goes on.
    // False when nothing was written.
    template <class... tValues>
    bool writesDirect(tTrace& trace, tTraceSiteState& state, u64 lineKey, const tValues&... values) noexcept
    {
        tClientBuffer* const client = state.directDestination;
        if (client == nullptr || !holdsPrefix(lineKey) || state.calibrating != 0 || state.enabled == 0) return false;
        const bool locked = state.mutex.load(std::memory_order_relaxed) != 0;
        if (locked)
            lockSiteLine(trace);
        else if (state.mutexOwner.load(std::memory_order_relaxed) != 0)
            return false;
        // From here on a false answer leaves the mutex to the engine's path,
        // whose prefix keeps it and whose endl gives it back.
        if (state.writePosition != state.lineBuffer) return false;
        const long at = *client->position;
        if (at < 0 || at >= client->limit) return false;
        // Room for the text before the newline: the newline and a terminator
        // stay below the limit, and the text fits the line buffer unfilled.
        const long belowLimit = client->limit - at - 2;
        const long room = belowLimit < static_cast<long>(tTraceSiteState::kLineCapacity) - 1
                              ? belowLimit
                              : static_cast<long>(tTraceSiteState::kLineCapacity) - 1;
        const std::size_t indentation = beginLineIndentation(state);
        const std::size_t length = prefixLength;
        if (room < 0 || length + indentation > static_cast<std::size_t>(room)) return false;
        char* const start = client->buffer + at;
        copyShort(start, prefix, length);
        if (indentation != 0) __builtin_memset(start + length, ' ', indentation);
        state.suppressed = 0;
        tDirectLine line{trace, state, start, start + length + indentation, start + room, true};
        (line.put(values), ...);
        if (!line.direct) {
            trace.endl();
            return true;
        }
        line.out[0] = '\n';
        line.out[1] = '\0';
        *client->position = at + (line.out + 1 - start);
        ++state.handOvers;
        if (locked) unlockSiteLine(trace);
        return true;
    }
};

static_assert(std::is_standard_layout_v<tTraceSiteCache> && offsetof(tTraceSiteCache, key) == 0 &&
                  offsetof(tTraceSiteCache, rejectedAt) == 8 && offsetof(tTraceSiteCache, prefixAt) == 16 &&
                  offsetof(tTraceSiteCache, storing) == 24 && offsetof(tTraceSiteCache, prefixLength) == 28 &&
                  offsetof(tTraceSiteCache, prefix) == 32 && sizeof(tTraceSiteCache) == 144,
              "the layout of tTraceSiteCache is part of the binary interface");

// The cache of one site: one object per distinct key type, of internal linkage
// (the unnamed namespace), so that it is a local symbol of the translation unit
// even where the site stands in an inline function or a template, whose own
// statics GCC would make GNU_UNIQUE. A site names it with the type of a lambda
// of its own, unique to the site and, in a template, to each instantiation.
// Where an inline function holding a site is compiled into several translation
// units, the program keeps one copy of the function and with it one cache.
namespace {
template <class tSite>
constinit tTraceSiteCache traceSiteCache{};
}  // namespace

// Puts each value after the prefix and ends the line.
template <class... tValues>
inline void traceLine(tTrace& trace, const tValues&... values) noexcept
{
    (trace.put(values), ...);
    trace.endl();
}

// One whole line at a site: returns at once while the site's rejection holds,
// otherwise writes the prefix, the values and the end. A rejected line puts no
// value: every put of it would be dropped.
template <class... tValues>
inline void traceLineAt(tTraceSiteCache& site, const char* component, tSSVersion version, unsigned int line,
                        const char* file, unsigned int verbosity, const tValues&... values) noexcept
{
    const u64 lineKey = tTraceSiteCache::keyOf(version, verbosity);
    if (site.skips(lineKey)) [[likely]]
        return;
    tTrace& trace = tTrace::getInstance();
    tTraceSiteState& state = siteState(trace);
    if constexpr (kDirectLine<tValues...>) {
        if (state.directDestination != nullptr && site.writesDirect(trace, state, lineKey, directValue(values)...))
            [[likely]]
            return;
    }
    if (site.putsPrefix(trace, state, lineKey)) [[likely]] {
        (trace.put(values), ...);
        trace.endl();
        return;
    }
    if (writeSitePrefix(site, lineKey, component, version, line, file, verbosity)) (trace.put(values), ...);
    trace.endl();
}

}  // namespace nTALVEN100::internal
