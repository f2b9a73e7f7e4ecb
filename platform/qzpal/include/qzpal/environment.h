#pragma once
#include <qzpal/export.h>

// The value of an environment variable that chooses files or options of the
// process, or null when it is unset. In a program that runs with privileges
// its user does not have (set-user-ID or set-group-ID, or file capabilities:
// the kernel marks it AT_SECURE) the answer is always null, so that no user
// can choose through the environment the files such a program writes or the
// options it runs with. An ordinary program gets the value as getenv gives it.
QZPAL_API const char* palGetEnvironmentVariable(const char* name) noexcept;
