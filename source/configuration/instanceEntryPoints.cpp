/*
 * Turns an instance name into an opaque handle and forwards configuration calls made through it.
 * acquireInstance consumes the name from the left and returns the chosen singleton, or null when
 * neither kind matches; the configure, inquire, push and pop functions cast that handle back and
 * do nothing when it is null.
 */
#include <talvenp/instanceEntryPoints.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tConfigurable.h>
#include <talvenp/tTrace.h>

#include <cstring>

namespace nTALVEN100 {

namespace {

// Skips word when the text begins with it.
bool skipWord(char*& text, const char* word) noexcept
{
    const std::size_t length = std::strlen(word);
    if (std::strncmp(text, word, length) != 0) return false;
    text += length;
    return true;
}

void skipSlash(char*& text) noexcept
{
    if (*text == '/') ++text;
}

// The cast holds only for a pointer that was a tConfigurable* when it became void*, which is why
// acquireInstance binds each singleton to a tConfigurable& before returning its address.
tConfigurable* configurableOf(void* handle) noexcept { return static_cast<tConfigurable*>(handle); }

}  // namespace

void* acquireInstance(char* name) noexcept
{
    static char kDefaultName[] = "trace";
    // For "user/trace/x" the steps below leave "x" for getInstance; a null name becomes "trace"
    // and leaves an empty rest.
    char* rest = name != nullptr ? name : kDefaultName;
    // "user" and "kernel" select nothing: both lead to the same singletons.
    if (!skipWord(rest, "user")) skipWord(rest, "kernel");
    skipSlash(rest);
    if (skipWord(rest, "trace")) {
        skipSlash(rest);
        tConfigurable& trace = tTrace::getInstance(rest);
        return &trace;
    }
    if (skipWord(rest, "assert")) {
        skipSlash(rest);
        tConfigurable& assertion = tAssertConfiguration::getInstance(rest);
        return &assertion;
    }
    return nullptr;
}

void configure(void* handle) noexcept
{
    if (handle != nullptr) configurableOf(handle)->configure();
}

void configure(void* handle, const char* text) noexcept
{
    if (handle != nullptr) configurableOf(handle)->configure(text);
}

void configure(void* handle, int count, char** tokens) noexcept
{
    if (handle != nullptr) configurableOf(handle)->configure(count, tokens);
}

void inquire(void* handle, char* buffer, unsigned int size, unsigned int* length) noexcept
{
    if (handle != nullptr) configurableOf(handle)->inquire(buffer, size, length);
}

void pushConfiguration(void* handle) noexcept
{
    if (handle != nullptr) configurableOf(handle)->pushConfiguration();
}

void popConfiguration(void* handle) noexcept
{
    if (handle != nullptr) configurableOf(handle)->popConfiguration();
}

void releaseInstance(void*) noexcept {}

}  // namespace nTALVEN100
