#pragma once
#include <qzpal/version.h>
#include <talvenp/export.h>

namespace nTALVEN100 {

// What a contract check site calls. The calling order:
//
//   1. the evaluation function of the check's family, with the category, the
//      component's name and version, the line and the file;
//   2. only when it answers true, the condition;
//   3. when the condition is false, notificationAction with the same arguments
//      and a message (the condition's text, say), then continuationAction.
//
// <talvenp/contracts.h> packages this order in ready-made macros.
//
// The evaluation functions answer whether the family is enabled for the
// category in the assertion configuration; a category that is not configured
// answers false, so its checks are not evaluated at all. The component, line
// and file are not used; they are part of the signature so that a site passes
// the same five arguments everywhere.
TALVEN_API bool evalRequire(const char* category, const char* componentName, tSSVersion componentVersion,
                            unsigned int lineNumber, const char* fileName) noexcept;
TALVEN_API bool evalEnsure(const char* category, const char* componentName, tSSVersion componentVersion,
                           unsigned int lineNumber, const char* fileName) noexcept;
TALVEN_API bool evalClassInvariant(const char* category, const char* componentName, tSSVersion componentVersion,
                                   unsigned int lineNumber, const char* fileName) noexcept;
TALVEN_API bool evalLoopInvariant(const char* category, const char* componentName, tSSVersion componentVersion,
                                  unsigned int lineNumber, const char* fileName) noexcept;
TALVEN_API bool evalCheck(const char* category, const char* componentName, tSSVersion componentVersion,
                          unsigned int lineNumber, const char* fileName) noexcept;
TALVEN_API bool evalException(const char* category, const char* componentName, tSSVersion componentVersion,
                              unsigned int lineNumber, const char* fileName) noexcept;

// Writes the assertion line into the trace, whatever the category's settings:
// the prefix (verbosity 105), then "ASSERTION FAILED: " for "default",
// "ASSERTION WARNING: " for "warning", "ASSERTION FAILED (<category>): " for any
// other category, and the message.
TALVEN_API void notificationAction(const char* category, const char* componentName, tSSVersion componentVersion,
                                   unsigned int lineNumber, const char* fileName, const char* message) noexcept;
// Reacts to the violation as the category is configured: terminates the process
// when "--terminate" is on; otherwise breaks into the debugger when "--break" is
// on; otherwise returns.
TALVEN_API void continuationAction(const char* category, const char* componentName, tSSVersion componentVersion,
                                   unsigned int lineNumber, const char* fileName) noexcept;
// Raises the debugger breakpoint (SIGTRAP; without a debugger it ends the
// process) when "--hangonbreak" is off in the category "default", which decides
// for every category. When it is on, prints the reason to the debugger output
// and hangs the calling thread for ever, so that a debugger can be attached.
TALVEN_API void breakToDebugger() noexcept;
// Ends the process with the exit code 1.
[[noreturn]] TALVEN_API void terminate() noexcept;

}  // namespace nTALVEN100
