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
#include <talvenp/tTrace.h>

#include <atomic>
#include <cstddef>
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

// What one trace site knows of its line. The key (version and verbosity) is the
// first one the site wrote and stays so: a site reached with another key (an
// inline function or a template passing its caller's level) takes the engine's
// path for that one. The rejection is the engine's generation at which the line
// was found rejected, 0 when none is known; each is one word, so threads
// running the site at once read it whole.
struct tTraceSiteCache {
    std::atomic<u64> key{0};
    std::atomic<u64> rejectedAt{0};

    static constexpr u64 keyOf(tSSVersion version, unsigned int verbosity) noexcept
    {
        return u64{version.getValue()} << 32 | verbosity;
    }

    bool skips(u64 lineKey) const noexcept
    {
        return rejectedAt.load(std::memory_order_relaxed) == tTrace::generation() &&
               key.load(std::memory_order_relaxed) == lineKey;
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
        const u64 generation = tTrace::generation();
        tTrace& trace = tTrace::getInstance();
        trace.putPrefix(component, version, line, file, verbosity);
        if (!site.noteRejection(trace, lineKey, generation)) (trace.put(values), ...);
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
