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

// Whether a site's family is enabled for its category, from the site's cache
// while its answer is of the current generation. The kept word less twice the
// generation is 0 (disabled) or 1 (enabled) exactly when the answer is current,
// and anything else (an older generation, or none) when it is not: two loads, a
// subtraction and two comparisons tell the three apart. Disabled is told first,
// so that a site of a disabled family skips its condition at the first branch;
// only a stale answer leaves the straight path.
[[gnu::always_inline]] inline bool cachedCheckIsEnabled(tCheckSiteCache& site, const tCheckSiteFacts& facts,
                                                        const char* category, const char* componentName,
                                                        tSSVersion componentVersion) noexcept
{
    const u64 state = site.answer.load(std::memory_order_relaxed) - (tAssertConfiguration::generation() << 1);
    if (state == 0) return false;
    if (state != 1) [[unlikely]]
        return refreshCheckSite(site, facts, category, componentName, componentVersion) != 0;
    return true;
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

// Whether a check site's family is enabled for its category. The cache serves
// only a category written as a string literal at the site (kLiteralCategory):
// any other text, such as an array on the stack filled at run time or a
// parameter of a template, may hold another name at the next call, and is asked
// about every time.
template <bool kLiteralCategory>
[[gnu::always_inline]] inline bool checkIsEnabled(tCheckSiteCache& site, const tCheckSiteFacts& facts,
                                                  const char* category, const char* componentName,
                                                  tSSVersion componentVersion) noexcept
{
    if constexpr (kLiteralCategory)
        return cachedCheckIsEnabled(site, facts, category, componentName, componentVersion);
    else
        return facts.evaluate(category, componentName, componentVersion, facts.lineNumber, facts.fileName);
}

// The report of a violation, cold and out of line so that a site stays small.
[[gnu::cold, gnu::noinline]] inline void violated(const tCheckSiteFacts& facts, const char* category,
                                                  const char* componentName, tSSVersion componentVersion) noexcept
{
    notificationAction(category, componentName, componentVersion, facts.lineNumber, facts.fileName, facts.condition);
    continuationAction(category, componentName, componentVersion, facts.lineNumber, facts.fileName);
}

}  // namespace nTALVEN100::internal
