#include <qzpal/environment.h>
#include <qzpal/path.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

pthread_mutex_t gRootLock = PTHREAD_MUTEX_INITIALIZER;
char gRoot[kPalMaxPath];  // set by palSetDriveRoot; empty when not set

bool isSeparator(char c) noexcept { return c == '/' || c == '\\'; }

// Appends text to buffer at *used, turning backslashes into slashes when asked;
// false when it does not fit with a terminator.
bool append(char* buffer, std::size_t size, std::size_t* used, const char* text, bool convert) noexcept
{
    for (; *text != '\0'; ++text) {
        if (*used + 1 >= size) return false;
        buffer[(*used)++] = convert && *text == '\\' ? '/' : *text;
    }
    buffer[*used] = '\0';
    return true;
}

}  // namespace

bool palIsDriveLetterPath(const char* path) noexcept
{
    if (path == nullptr) return false;
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' && isSeparator(path[2]);
}

bool palMapPath(const char* path, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    if (path == nullptr) return false;

    std::size_t used = 0;
    bool fits = true;
    if (!palIsDriveLetterPath(path)) {
        fits = append(buffer, size, &used, path, false);
    } else {
        // The rest is relative to the root; its leading separators are dropped so
        // that "C://x" cannot leave the root for the host's own root directory.
        const char* rest = path + 3;
        while (isSeparator(*rest)) ++rest;

        pthread_mutex_lock(&gRootLock);
        const char* root = gRoot;
        if (root[0] == '\0') {
            const char* variable = palGetEnvironmentVariable(QZPAL_DRIVE_ROOT_VARIABLE);
            if (variable != nullptr) root = variable;
        }
        fits = append(buffer, size, &used, root, false);
        pthread_mutex_unlock(&gRootLock);

        if (fits && used > 0 && buffer[used - 1] != '/' && *rest != '\0')
            fits = append(buffer, size, &used, "/", false);
        if (fits) fits = append(buffer, size, &used, *rest != '\0' || used > 0 ? rest : ".", true);
    }
    if (!fits) buffer[0] = '\0';
    return fits;
}

bool palSetDriveRoot(const char* directory) noexcept
{
    const std::size_t length = directory != nullptr ? std::strlen(directory) : 0;
    if (length >= kPalMaxPath) return false;
    pthread_mutex_lock(&gRootLock);
    if (length > 0) std::memcpy(gRoot, directory, length);
    gRoot[length] = '\0';
    pthread_mutex_unlock(&gRootLock);
    return true;
}
