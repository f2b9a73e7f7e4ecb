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
// A site whose category is written as a string literal (also through a macro
// that expands to one) keeps the answer of the evaluation function together
// with the assertion configuration's generation, and asks again only after the
// configuration changed: an enabled or disabled check then costs two loads, a
// subtraction and at most two compares besides its condition. A site whose
// category is anything else (a pointer, an array filled at run time, a
// parameter of a template) asks every time, so that it always answers for the
// text it is handed. Sites may stand in inline functions and templates: what a
// site keeps is local to its translation unit, so no site gives a client
// module a GNU_UNIQUE symbol.
//
// A family can be removed from a build entirely: defined before this header is
// included (or on the compiler's command line), TALVEN_NO_REQUIRE,
// TALVEN_NO_ENSURE, TALVEN_NO_CLASS_INVARIANT, TALVEN_NO_LOOP_INVARIANT,
// TALVEN_NO_CHECK and TALVEN_NO_EXCEPTION_CHECK make the sites of that family
// compile to nothing: neither the category nor the condition is evaluated (both
// are still checked by the compiler), and no code or data remains.
// TALVEN_NO_CONTRACTS removes all six families.
//
// The sites name their component through TALVEN_COMPONENT_NAME and
// TALVEN_COMPONENT_VERSION, which the component defines once (see
// <talvenp/traceMacros.h>), and supply __LINE__ and __FILE__ themselves.
#include <qzpal/version.h>
#include <talvenp/assertions.h>
#include <talvenp/internal/checkSite.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/traceMacros.h>

// The condition may hold commas (it is the rest of the arguments). The site's
// cache and facts are named by the type of a lambda of its own, which yields
// the facts. A failing condition is marked as rare, so that the compiler keeps
// the report off the straight path and, where the condition has no side effect
// and reads nothing that might fault, may test it before the family's answer.
#define TALVEN_CONTRACT_SITE_(evaluate, category, ...)                                                                 \
    do {                                                                                                               \
        using talvenSite_ = decltype([] {                                                                              \
            return ::nTALVEN100::internal::tCheckSiteFacts{&::nTALVEN100::evaluate, __LINE__, __FILE__, #__VA_ARGS__}; \
        });                                                                                                            \
        const char* const talvenCategory_ = (category);                                                                \
        if (::nTALVEN100::internal::checkIsEnabled<TALVEN_SITE_LITERAL_(category), talvenSite_>(                       \
                talvenCategory_, TALVEN_COMPONENT_NAME, TALVEN_SITE_VERSION_) &&                                       \
            __builtin_expect(!(__VA_ARGS__), 0))                                                                       \
            ::nTALVEN100::internal::reportViolation<talvenSite_>(talvenCategory_, TALVEN_COMPONENT_NAME,               \
                                                                 TALVEN_SITE_VERSION_);                                \
    } while (false)

// A removed site: the compiler still checks the category and the condition,
// but nothing is evaluated and no code remains.
#define TALVEN_CONTRACT_REMOVED_(category, ...)                        \
    do {                                                               \
        static_cast<void>(sizeof(static_cast<const char*>(category))); \
        static_cast<void>(sizeof(!(__VA_ARGS__)));                     \
    } while (false)

#if defined(TALVEN_NO_CONTRACTS)
#ifndef TALVEN_NO_REQUIRE
#define TALVEN_NO_REQUIRE
#endif
#ifndef TALVEN_NO_ENSURE
#define TALVEN_NO_ENSURE
#endif
#ifndef TALVEN_NO_CLASS_INVARIANT
#define TALVEN_NO_CLASS_INVARIANT
#endif
#ifndef TALVEN_NO_LOOP_INVARIANT
#define TALVEN_NO_LOOP_INVARIANT
#endif
#ifndef TALVEN_NO_CHECK
#define TALVEN_NO_CHECK
#endif
#ifndef TALVEN_NO_EXCEPTION_CHECK
#define TALVEN_NO_EXCEPTION_CHECK
#endif
#endif

// A precondition, a postcondition, a class invariant, a loop invariant, a plain
// check and an exception check.
#ifdef TALVEN_NO_REQUIRE
#define TALVEN_REQUIRE(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_REQUIRE(category, ...) TALVEN_CONTRACT_SITE_(evalRequire, category, __VA_ARGS__)
#endif
#ifdef TALVEN_NO_ENSURE
#define TALVEN_ENSURE(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_ENSURE(category, ...) TALVEN_CONTRACT_SITE_(evalEnsure, category, __VA_ARGS__)
#endif
#ifdef TALVEN_NO_CLASS_INVARIANT
#define TALVEN_CLASS_INVARIANT(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_CLASS_INVARIANT(category, ...) TALVEN_CONTRACT_SITE_(evalClassInvariant, category, __VA_ARGS__)
#endif
#ifdef TALVEN_NO_LOOP_INVARIANT
#define TALVEN_LOOP_INVARIANT(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_LOOP_INVARIANT(category, ...) TALVEN_CONTRACT_SITE_(evalLoopInvariant, category, __VA_ARGS__)
#endif
#ifdef TALVEN_NO_CHECK
#define TALVEN_CHECK(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_CHECK(category, ...) TALVEN_CONTRACT_SITE_(evalCheck, category, __VA_ARGS__)
#endif
#ifdef TALVEN_NO_EXCEPTION_CHECK
#define TALVEN_EXCEPTION_CHECK(category, ...) TALVEN_CONTRACT_REMOVED_(category, __VA_ARGS__)
#else
#define TALVEN_EXCEPTION_CHECK(category, ...) TALVEN_CONTRACT_SITE_(evalException, category, __VA_ARGS__)
#endif
