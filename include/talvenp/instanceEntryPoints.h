#pragma once
#include <talvenp/export.h>

namespace nTALVEN100 {

// C-style access to the library's two configurable singletons for callers that
// know none of its classes. A handle is the singleton itself, seen as a
// tConfigurable; it stays valid until the library is unloaded, and acquiring it
// twice gives the same handle. Every function that takes a handle does nothing
// when it is null, so a wrong instance name simply achieves nothing.

// The singleton named by the instance name: an optional "user" or "kernel", an
// optional "/", then "trace" (the trace engine) or "assert" (the assertion
// configuration), optionally followed by "/" and any text. The comparisons are
// exact and case-sensitive. A null name is read as "trace"; any other name gives
// null.
TALVEN_API void* acquireInstance(char* name) noexcept;

// Applies the start-up configuration from the singleton's environment variable again.
TALVEN_API void configure(void* handle) noexcept;
// Applies an option string.
TALVEN_API void configure(void* handle, const char* text) noexcept;
// Applies a list of option tokens.
TALVEN_API void configure(void* handle, int count, char** tokens) noexcept;
// Writes the configuration as option text into buffer (size bytes); length, when
// not null, receives the full length plus one.
TALVEN_API void inquire(void* handle, char* buffer, unsigned int size, unsigned int* length) noexcept;
// Saves the configuration on the singleton's stack.
TALVEN_API void pushConfiguration(void* handle) noexcept;
// Restores the configuration saved last.
TALVEN_API void popConfiguration(void* handle) noexcept;
// Does nothing: the singletons live as long as the library.
TALVEN_API void releaseInstance(void* handle) noexcept;

}  // namespace nTALVEN100
