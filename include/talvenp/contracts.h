#pragma once
// Contract check sites. Each macro takes an assertion category and a condition:
//
//     TALVEN_REQUIRE("default", count > 0);
//     TALVEN_ENSURE("statusFatal", status.isNotFatal());
//
// It asks whether the check's family is enabled for the category and evaluates
// the condition only then; a false condition writes the assertion line (the
// condition's text is the message) and reacts as the category is configured.
// A disabled check costs the evaluation call and nothing more, so a condition
// with a side effect runs only while its family is enabled.
//
// The sites name their component through TALVEN_COMPONENT_NAME and
// TALVEN_COMPONENT_VERSION, which the component defines once (see
// <talvenp/traceMacros.h>), and supply __LINE__ and __FILE__ themselves.
#include <qzpal/version.h>
#include <talvenp/assertions.h>
#include <talvenp/traceMacros.h>

namespace nTALVEN100::nSite {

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
#define TALVEN_CONTRACT_SITE_(evaluate, category, ...)                                                  \
    do {                                                                                                \
        const char* const talvenCategory_ = (category);                                                 \
        if (::nTALVEN100::evaluate(talvenCategory_, TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_, __LINE__, \
                                   __FILE__) &&                                                         \
            !(__VA_ARGS__))                                                                             \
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
