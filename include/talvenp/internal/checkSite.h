#pragma once
// NOT API. Internal to talvenp: the machinery behind the check sites of
// <talvenp/contracts.h>. Client code uses the macros; nothing here is to be
// named by it, and it may change with any release.
#include <qzpal/types.h>
#include <qzpal/version.h>
#include <talvenp/assertions.h>
#include <talvenp/tAssertConfiguration.h>

#include <atomic>

namespace nTALVEN100::internal {

using tEvaluation = bool (*)(const char*, const char*, tSSVersion, unsigned int, const char*) noexcept;

// The answer of one check site whose category is a string literal in its
// source, so one fixed text (see TALVEN_SITE_LITERAL_). The answer is one word,
// the generation it was read at shifted left by one with the answer in the
// lowest bit, so that threads running the site at once always read a whole
// answer; 0 holds none, as the generation is never 0. An enabled or disabled
// check then costs two loads and a compare.
struct tCheckSiteCache {
    std::atomic<u64> answer;

    // Asks the evaluation function and keeps its answer.
    [[gnu::noinline]] bool refresh(tEvaluation evaluate, const char* categoryName, const char* componentName,
                                   tSSVersion componentVersion, unsigned int lineNumber, const char* fileName) noexcept
    {
        const u64 generation = tAssertConfiguration::generation();
        const bool enabled = evaluate(categoryName, componentName, componentVersion, lineNumber, fileName);
        answer.store(generation << 1 | (enabled ? 1u : 0u), std::memory_order_relaxed);
        return enabled;
    }

    bool isEnabled(tEvaluation evaluate, const char* categoryName, const char* componentName,
                   tSSVersion componentVersion, unsigned int lineNumber, const char* fileName) noexcept
    {
        const u64 kept = answer.load(std::memory_order_relaxed);
        if ((kept >> 1) == tAssertConfiguration::generation()) [[likely]]
            return (kept & 1u) != 0;
        return refresh(evaluate, categoryName, componentName, componentVersion, lineNumber, fileName);
    }
};

// One cache per site, of internal linkage, named by the type of a lambda of
// the site's own (as the trace sites' caches are, see traceSiteCache): no site
// gives a client module a GNU_UNIQUE symbol.
namespace {
template <class tSite>
constinit tCheckSiteCache checkSiteCache{};
}  // namespace

// Whether a check site's family is enabled for its category. The cache serves
// only a category written as a string literal at the site (kLiteralCategory):
// any other text, such as an array on the stack filled at run time or a
// parameter of a template, may hold another name at the next call, and is asked
// about every time.
template <bool kLiteralCategory>
[[gnu::always_inline]] inline bool checkIsEnabled(tCheckSiteCache& site, tEvaluation evaluate, const char* category,
                                                  const char* componentName, tSSVersion componentVersion,
                                                  unsigned int lineNumber, const char* fileName) noexcept
{
    if constexpr (kLiteralCategory)
        return site.isEnabled(evaluate, category, componentName, componentVersion, lineNumber, fileName);
    else
        return evaluate(category, componentName, componentVersion, lineNumber, fileName);
}

// The report of a violation, kept out of line so that a site stays small.
[[gnu::cold, gnu::noinline]] inline void violated(const char* category, const char* componentName,
                                                  tSSVersion componentVersion, unsigned int lineNumber,
                                                  const char* fileName, const char* condition) noexcept
{
    notificationAction(category, componentName, componentVersion, lineNumber, fileName, condition);
    continuationAction(category, componentName, componentVersion, lineNumber, fileName);
}

}  // namespace nTALVEN100::internal
