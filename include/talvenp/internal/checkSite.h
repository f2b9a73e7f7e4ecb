#pragma once
// NOT API. Internal to talvenp: the machinery behind the check sites of
// <talvenp/contracts.h>. Client code uses the macros; nothing here is to be
// named by it, and it may change with any release.
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/assertions.h>
#include <talvenp/tAssertConfiguration.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nTALVEN100::internal {

using tEvaluation = bool (*)(const char*, const char*, tSSVersion, unsigned int, const char*) noexcept;

// The answer of one check site whose category is a string literal in its
// source, so one fixed text (see TALVEN_SITE_LITERAL_). The answer is one word,
// the generation it was read at shifted left by one with the answer in the
// lowest bit, so that threads running the site at once always read a whole
// answer; 0 holds none, as the generation is never 0.
struct tCheckSiteCache {
    std::atomic<u64> answer;
};

static_assert(std::is_standard_layout_v<tCheckSiteCache> && offsetof(tCheckSiteCache, answer) == 0 &&
                  sizeof(tCheckSiteCache) == 8,
              "the layout of tCheckSiteCache is part of the binary interface");

// What a site knows when it is compiled: its family's evaluation function, its
// line and file and the text of its condition, a constant of the translation
// unit. The site's slow paths take it as one argument instead of four.
struct tCheckSiteFacts {
    tEvaluation evaluate;
    unsigned int lineNumber;
    const char* fileName;
    const char* condition;
};

// Asks the evaluation function and keeps its answer with the generation it was
// read at; answers 1 for enabled and 0 for disabled. Cold and out of line, with
// what the site knows at compile time in one argument: it runs once per site
// and change of the configuration, and so its call, its arguments and the
// registers it clobbers stay off the path that every check takes.
[[gnu::cold, gnu::noinline]] inline u64 refreshCheckSite(tCheckSiteCache& site, const tCheckSiteFacts& facts,
                                                         const char* category, const char* componentName,
                                                         tSSVersion componentVersion) noexcept
{
    const u64 generation = tAssertConfiguration::generation();
    const bool enabled = facts.evaluate(category, componentName, componentVersion, facts.lineNumber, facts.fileName);
    site.answer.store(generation << 1 | (enabled ? 1u : 0u), std::memory_order_relaxed);
    return enabled ? 1u : 0u;
}

// The report of a violation, cold and out of line so that a site stays small.
[[gnu::cold, gnu::noinline]] inline void violated(const tCheckSiteFacts& facts, const char* category,
                                                  const char* componentName, tSSVersion componentVersion) noexcept
{
    notificationAction(category, componentName, componentVersion, facts.lineNumber, facts.fileName, facts.condition);
    continuationAction(category, componentName, componentVersion, facts.lineNumber, facts.fileName);
}

// One cache per site, of internal linkage, named by the type of a lambda of
// the site's own (as the trace sites' caches are, see traceSiteCache): no site
// gives a client module a GNU_UNIQUE symbol. The same lambda yields the site's
// facts, so that they too are a constant of the translation unit.
namespace {
template <class tSite>
constinit tCheckSiteCache checkSiteCache{};
template <class tSite>
constexpr tCheckSiteFacts checkSiteFacts = tSite{}();
}  // namespace

// On x86-64 a site reaches its two slow paths (the refresh of its answer and
// the report of a violation) through one entry of the library that keeps every
// general register but rax, which carries the site's record in and the answer
// out (the category and the component ride in rdi, rsi and edx, which it
// keeps too). An ordinary call clobbers nine of them, so that a function that uses
// its operands after the check (as almost every function does) would keep them
// in registers that it must save and restore on every call, slow path taken or
// not; through the entry a site costs what a plain `if` on its condition costs
// besides its two loads. The vector and x87 registers and the flags are
// declared clobbered instead (the C library's string functions use them).
//
// GCC reaches the entry through a cold function of the site's own, which
// holds nothing but the call: the compiler keeps the site's slow paths apart
// from the straight path, as it does for any cold call, and, from what the
// function clobbers, knows the registers that survive it. Clang runs the call
// in the site itself. The call steps past the red zone, which the caller may
// use as any function that calls nothing does; the entry's unwinding rules know
// the step, so that debuggers and call-stack captures inside the report find
// the site's function as its caller. Elsewhere the sites call refreshCheckSite
// and violated.
#if defined(__x86_64__) && !defined(__ILP32__) && defined(__SSE2__) && defined(__GNUC__) && \
    !defined(__code_model_large__)
#define TALVEN_CHECK_SITE_KEEPS_REGISTERS_ 1
#else
#define TALVEN_CHECK_SITE_KEEPS_REGISTERS_ 0
#endif

#if TALVEN_CHECK_SITE_KEEPS_REGISTERS_
// What the entry knows of a site besides its category and component: its cache
// and its facts. The word handed over is the record's address with the
// operation in its lowest bit.
struct tCheckSiteCall {
    tCheckSiteCache* site;
    const tCheckSiteFacts* facts;
};

enum : std::uintptr_t { kCheckSiteRefresh = 0, kCheckSiteViolation = 1 };

#if defined(__AVX512F__)
#define TALVEN_CHECK_SITE_WIDE_CLOBBERS_                                                                          \
    , "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", \
        "xmm28", "xmm29", "xmm30", "xmm31", "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"
#else
#define TALVEN_CHECK_SITE_WIDE_CLOBBERS_
#endif

namespace {
template <class tSite>
constexpr tCheckSiteCall checkSiteCall{&checkSiteCache<tSite>, &checkSiteFacts<tSite>};

// Runs a slow path of the site through the entry; the refresh's answer (1 for
// enabled, 0 for disabled), or 0 after a report.
template <class tSite, std::uintptr_t kOperation>
#if defined(__clang__)
[[gnu::always_inline]]
#else
[[gnu::cold, gnu::noinline, gnu::noclone]]
#endif
inline u64
enterCheckSiteSlowPath(const char* category, const char* componentName, u32 componentVersion) noexcept
{
    std::uintptr_t word = reinterpret_cast<std::uintptr_t>(&checkSiteCall<tSite>) | kOperation;
    asm volatile(
        "lea -128(%%rsp), %%rsp\n\t"
        "call *talvenp_checkSiteSlowPath@GOTPCREL(%%rip)\n\t"
        "lea 128(%%rsp), %%rsp"
        : "+a"(word)
        : "D"(category), "S"(componentName), "d"(componentVersion)
        : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
          "st(7)" TALVEN_CHECK_SITE_WIDE_CLOBBERS_);
    return word;
}
}  // namespace
#endif

// Whether a site's family is enabled for its category, from the site's cache
// while its answer is of the current generation. The kept word less twice the
// generation is 0 (disabled) or 1 (enabled) exactly when the answer is current,
// and anything else (an older generation, or none) when it is not: two loads, a
// subtraction and two comparisons tell the three apart. Disabled is told first,
// so that a site of a disabled family skips its condition at the first branch;
// only a stale answer leaves the straight path.
template <class tSite>
[[gnu::always_inline]] inline bool cachedCheckIsEnabled(const char* category, const char* componentName,
                                                        tSSVersion componentVersion) noexcept
{
    tCheckSiteCache& site = checkSiteCache<tSite>;
    const u64 state = site.answer.load(std::memory_order_relaxed) - (tAssertConfiguration::generation() << 1);
    if (state == 0) return false;
    if (state != 1) [[unlikely]] {
#if TALVEN_CHECK_SITE_KEEPS_REGISTERS_
        return enterCheckSiteSlowPath<tSite, kCheckSiteRefresh>(category, componentName, componentVersion.getValue()) !=
               0;
#else
        return refreshCheckSite(site, checkSiteFacts<tSite>, category, componentName, componentVersion) != 0;
#endif
    }
    return true;
}

// Whether a check site's family is enabled for its category. The cache serves
// only a category written as a string literal at the site (kLiteralCategory):
// any other text, such as an array on the stack filled at run time or a
// parameter of a template, may hold another name at the next call, and is asked
// about every time.
template <bool kLiteralCategory, class tSite>
[[gnu::always_inline]] inline bool checkIsEnabled(const char* category, const char* componentName,
                                                  tSSVersion componentVersion) noexcept
{
    if constexpr (kLiteralCategory) {
        return cachedCheckIsEnabled<tSite>(category, componentName, componentVersion);
    } else {
        const tCheckSiteFacts& facts = checkSiteFacts<tSite>;
        return facts.evaluate(category, componentName, componentVersion, facts.lineNumber, facts.fileName);
    }
}

// Reports the violation of a site's condition.
template <class tSite>
[[gnu::always_inline]] inline void reportViolation(const char* category, const char* componentName,
                                                   tSSVersion componentVersion) noexcept
{
#if TALVEN_CHECK_SITE_KEEPS_REGISTERS_
    enterCheckSiteSlowPath<tSite, kCheckSiteViolation>(category, componentName, componentVersion.getValue());
#else
    violated(checkSiteFacts<tSite>, category, componentName, componentVersion);
#endif
}

}  // namespace nTALVEN100::internal
