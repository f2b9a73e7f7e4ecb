/*
 * Looks up environment variables; on Linux, secure_getenv returns null under secure execution.
 */
#include <qzpal/environment.h>

#include <cstdlib>

const char* palGetEnvironmentVariable(const char* name) noexcept
{
    if (name == nullptr) return nullptr;
#if defined(__linux__)
    return secure_getenv(name);
#else
    return std::getenv(name);
#endif
}
