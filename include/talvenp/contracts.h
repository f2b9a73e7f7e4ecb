#pragma once
// Contract check sites. Each macro takes an assertion category and a condition:
//
//     TALVEN_REQUIRE("default", count > 0);
//     TALVEN_ENSURE("statusFatal", status.isNotFatal());
//
// It asks whether the check's family is enabled for the category and evaluates
// the condition only then; a false condition writes the assertion line (the
// condition's text is the message) and reacts as the category is configured.
// A condition with a side effect runs only while its family is enabled.
//
// A site whose category is a string literal (or another array of constant
// characters) keeps the answer of the evaluation function together with the
// assertion configuration's generation, and asks again only after the
// configuration changed: an enabled or disabled check then costs two loads and
// a compare. A site whose category is a pointer asks every time.
//
// The sites name their component through TALVEN_COMPONENT_NAME and
// TALVEN_COMPONENT_VERSION, which the component defines once (see
// <talvenp/traceMacros.h>), and supply __LINE__ and __FILE__ themselves.
#include <qzpal/version.h>
#include <talvenp/assertions.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/traceMacros.h>

#include <atomic>

namespace nTALVEN100::nSite {

using tEvaluation = bool (*)(const char*, const char*, tSSVersion, unsigned int, const char*) noexcept;

// The answer of one check site. The category is the first one the site was
// asked about and stays so; a site reached with another category (an inline
// function or a template that passes its caller's literal) asks every time
// for that one. The answer is one word, the generation it was read at shifted
// left by one with the answer in the lowest bit, so that threads running the
// site at once always read a whole answer; 0 holds none, as the generation is
// never 0.
struct tCheckSiteCache {
    std::atomic<const char*> category{nullptr};
    std::atomic<u64> answer{0};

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

// The report of a violation, kept out of line so that a site stays small.
[[gnu::cold, gnu::noinline]] inline void violated(const char* category, const char* componentName,
                                                  tSSVersion componentVersion, unsigned int lineNumber,
                                                  const char* fileName, const char* condition) noexcept
{
    notificationAction(category, componentName, componentVersion, lineNumber, fileName, condition);
    continuationAction(category, componentName, componentVersion, lineNumber, fileName);
}

}  // namespace nTALVEN100::nSite

// The condition may hold commas (it is the rest of the arguments).
#define TALVEN_CONTRACT_SITE_(evaluate, category, ...)                                                       \
    do {                                                                                                     \
        const char* const talvenCategory_ = (category);                                                      \
        bool talvenEnabled_;                                                                                 \
        if constexpr (::nTALVEN100::nSite::kConstantText<decltype((category))>) {                               \
            static constinit ::nTALVEN100::nSite::tCheckSiteCache talvenSite_;                               \
            talvenEnabled_ = talvenSite_.isEnabled(&::nTALVEN100::evaluate, talvenCategory_,                 \
                                                   TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__,    \
                                                   __FILE__);                                                \
        } else {                                                                                             \
            talvenEnabled_ = ::nTALVEN100::evaluate(talvenCategory_, TALVEN_COMPONENT_NAME,                  \
                                                    TALVEN_SITE_VERSION_, __LINE__, __FILE__);               \
        }                                                                                                    \
        if (talvenEnabled_ && !(__VA_ARGS__))                                                                \
            ::nTALVEN100::nSite::violated(talvenCategory_, TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, \
                                          __LINE__, __FILE__, #__VA_ARGS__);                            \
    } while (false)

// A precondition, a postcondition, a class invariant, a loop invariant, a plain
// check and an exception check.
#define TALVEN_REQUIRE(category, ...) TALVEN_CONTRACT_SITE_(evalRequire, category, __VA_ARGS__)
#define TALVEN_ENSURE(category, ...) TALVEN_CONTRACT_SITE_(evalEnsure, category, __VA_ARGS__)
#define TALVEN_CLASS_INVARIANT(category, ...) TALVEN_CONTRACT_SITE_(evalClassInvariant, category, __VA_ARGS__)
#define TALVEN_LOOP_INVARIANT(category, ...) TALVEN_CONTRACT_SITE_(evalLoopInvariant, category, __VA_ARGS__)
#define TALVEN_CHECK(category, ...) TALVEN_CONTRACT_SITE_(evalCheck, category, __VA_ARGS__)
#define TALVEN_EXCEPTION_CHECK(category, ...) TALVEN_CONTRACT_SITE_(evalException, category, __VA_ARGS__)
