#pragma once
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

#include <cstdio>

namespace nTALVEN100 {

struct tTraceDestinationInstances;

// Writes the trace to a file, "C:/DebugTrace.out" by default, appending or
// overwriting; lines end with carriage return and line feed, and every chunk is
// flushed to the file before put returns.
//
// Option tokens (after "--destination file"): a path, and the words "overwrite"
// (the next open deletes the file first) or "append" (the default). Each
// configure starts from append mode. A path with a drive letter is mapped to a
// directory of the host by the platform layer (qzpal/path.h); the text shown by
// getDescription and inquire keeps it as it was given.
class TALVEN_API tFileTraceDestination final : public iTraceDestination {
public:
    // The longest path kept; a longer path token is cut to this many characters.
    static constexpr unsigned int kMaxPathLength = 255;

    // The one instance, made on first use; null when it cannot be allocated.
    static tFileTraceDestination* getInstance() noexcept;

    // Writes count characters, a carriage return before each newline, then
    // flushes. Without an open file the text is dropped; count 0 only flushes.
    iTraceDestination& put(const char* text, unsigned int count) noexcept override;
    iTraceDestination& put(const char* text) noexcept override;
    // The last token that is not "overwrite" or "append" becomes the path of the
    // next open.
    void configure(int count, char** tokens) noexcept override;
    // " --destination file " and the path opened last (quoted when it holds
    // white space, so that it reads back as one token).
    char* inquire(char* buffer, unsigned int size, unsigned int* length) noexcept override;
    // Opens the configured path with "a+", after deleting the file in overwrite
    // mode; 1 when open. When the file cannot be opened, 0, and the configured
    // path goes back to the default.
    unsigned long open() noexcept override;
    void close() noexcept override;
    // "File = " and the configured path.
    const char* getDescription() const noexcept override;

private:
    friend struct tTraceDestinationInstances;

    tFileTraceDestination() noexcept;
    ~tFileTraceDestination() override;

    std::FILE* _stream = nullptr;
    char _currentPath[kMaxPathLength + 1];
    char _configuredPath[kMaxPathLength + 1];
    unsigned int _overwriteOnOpen = 0;
    unsigned int _overwriteRequested = 0;
    mutable char _description[512];
};

}  // namespace nTALVEN100
