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

// The answer of one check site whose category is a string literal. The
// category is the first one the site was asked about and stays so; a site
// reached with another literal (an inline function or a template that passes
// its caller's) asks every time for that one. The answer is one word, the
// generation it was read at shifted left by one with the answer in the lowest
// bit, so that threads running the site at once always read a whole answer; 0
// holds none, as the generation is never 0.
struct tCheckSiteCache {
    std::atomic<const char*> category;
    std::atomic<u64> answer;

    // Asks the evaluation function and keeps its answer.
    [[gnu::noinline]] bool refresh(tEvaluation evaluate, const char* categoryName, const char* componentName,
                                   tSSVersion componentVersion, unsigned int lineNumber,
                                   const char* fileName) noexcept
    {
        const u64 generation = tAssertConfiguration::generation();
        const bool enabled = evaluate(categoryName, componentName, componentVersion, lineNumber, fileName);
        const char* expected = nullptr;
        if (category.compare_exchange_strong(expected, categoryName, std::memory_order_relaxed) ||
            expected == categoryName)
            answer.store(generation << 1 | (enabled ? 1u : 0u), std::memory_order_relaxed);
        return enabled;
    }

    bool isEnabled(tEvaluation evaluate, const char* categoryName, const char* componentName,
                   tSSVersion componentVersion, unsigned int lineNumber, const char* fileName) noexcept
    {
        const u64 kept = answer.load(std::memory_order_relaxed);
        if ((kept >> 1) == tAssertConfiguration::generation() &&
            category.load(std::memory_order_relaxed) == categoryName) [[likely]]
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
// only a category that is an array of constant characters (kConstantCategory)
// and a string literal, as the compiler proves it (literalCategory): any other
// text, such as an array on the stack filled at run time, may stand at the
// same address later with another name, and is asked about every time.
template <bool kConstantCategory>
[[gnu::always_inline]] inline bool checkIsEnabled(bool literalCategory, tCheckSiteCache& site, tEvaluation evaluate,
                                                  const char* category, const char* componentName,
                                                  tSSVersion componentVersion, unsigned int lineNumber,
                                                  const char* fileName) noexcept
{
    if constexpr (kConstantCategory) {
        if (literalCategory)
            return site.isEnabled(evaluate, category, componentName, componentVersion, lineNumber, fileName);
    }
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
