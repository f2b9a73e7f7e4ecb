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
// time field on, no calibration running, no filter term on the thread id (the
// mutex may be on: a rejected line shows nothing, so it need not wait for it).
// Until the engine's configuration changes, the site's next line of the same
// version and verbosity then returns at once, without the prefix and without
// the engine; its values are still evaluated. Sites whose values include an
// iTraceable object, or whose component name is not written as a string
// literal, always take the engine's whole path.
//
// Sites may stand anywhere: in plain functions, inline functions, templates and
// lambdas. What a site keeps is an object local to its translation unit, so a
// client module that uses the macros can be unloaded (no site gives it a
// GNU_UNIQUE symbol).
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
#include <talvenp/internal/traceSite.h>
#include <talvenp/tBlockTracer.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>

#include <cstddef>

namespace nTALVEN100::nSite {

// The component's version, given as a tSSVersion or as its packed number.
constexpr tSSVersion componentVersion(tSSVersion version) noexcept { return version; }
constexpr tSSVersion componentVersion(u32 packed) noexcept { return tSSVersion(packed); }

// The status a scope shows: a code variable, a status object, or none.
constexpr i32* statusOf(i32* status) noexcept { return status; }
constexpr tStatus2* statusOf(tStatus2* status) noexcept { return status; }
constexpr i32* statusOf(std::nullptr_t) noexcept { return nullptr; }

// What TALVEN_TRACE_LINE calls: one whole line, through the site's cache when
// the component name is written as a string literal (kLiteralName) and every
// value may be skipped, otherwise through the engine's calls alone.
template <bool kLiteralName, class... tValues>
[[gnu::always_inline]] inline void traceLine(internal::tTraceSiteCache& site, const char* component, tSSVersion version,
                                             unsigned int line, const char* file, unsigned int verbosity,
                                             const tValues&... values) noexcept
{
    if constexpr (kLiteralName && internal::kMaySkip<tValues...>)
        internal::traceLineAt(site, component, version, line, file, verbosity, values...);
    else
        internal::traceLine(tTrace::getInstance().putPrefix(component, version, line, file, verbosity), values...);
}

}  // namespace nTALVEN100::nSite

#define TALVEN_SITE_VERSION_ ::nTALVEN100::nSite::componentVersion(TALVEN_COMPONENT_VERSION)
#define TALVEN_SITE_PASTE2_(a, b) a##b
#define TALVEN_SITE_PASTE_(a, b) TALVEN_SITE_PASTE2_(a, b)

// Begins a line of the given verbosity with its prefix and yields the engine;
// the site puts its values and ends the line with endl().
#define TALVEN_TRACE_PREFIX(verbosity)                                                                             \
    ::nTALVEN100::tTrace::getInstance().putPrefix(TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, \
                                                  (verbosity))

// One whole line: the prefix, each value as put writes it, and the end.
// The site's cache is named by the type of a lambda of its own (see
// internal::traceSiteCache).
#define TALVEN_TRACE_LINE(verbosity, ...)                                                                     \
    ::nTALVEN100::nSite::traceLine<TALVEN_SITE_LITERAL_(TALVEN_COMPONENT_NAME)>(                              \
        ::nTALVEN100::internal::traceSiteCache<decltype([] {})>, TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, \
        __LINE__, __FILE__, (verbosity)__VA_OPT__(, ) __VA_ARGS__)

// Traces the rest of the enclosing scope: an entry line now, the exit line when
// the scope ends. The message is the scope's text (or nullptr).
#define TALVEN_TRACE_SCOPE(verbosity, message)                                                            \
    ::nTALVEN100::tBlockTracer TALVEN_SITE_PASTE_(talvenScopeTracer_, __LINE__)(                          \
        TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, (verbosity), (message), nullptr, \
        static_cast<::i32*>(nullptr), ::nTALVEN100::tTrace::getInstance())

// The same, showing the object the scope works on (at entry) and a status at
// entry and exit: the address of an i32 code or of a tStatus2, or nullptr.
#define TALVEN_TRACE_SCOPE_OF(verbosity, message, object, status)                                          \
    ::nTALVEN100::tBlockTracer TALVEN_SITE_PASTE_(talvenScopeTracer_, __LINE__)(                           \
        TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, __FILE__, (verbosity), (message), (object), \
        ::nTALVEN100::nSite::statusOf(status), ::nTALVEN100::tTrace::getInstance())
