#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>
#include <talvenp/iTraceDestination.h>

#include <atomic>

namespace nTALVEN100 {

struct tTraceDestinationInstances;

// Writes the trace to a file, "C:/DebugTrace.out" by default, appending or
// overwriting; lines end with carriage return and line feed, and every chunk is
// handed to the operating system (one write per chunk) before put returns, so
// another reader of the file sees it at once.
//
// Tracing never waits for the file for long: a file that cannot take a chunk
// (a full disk, /dev/full, a pipe or FIFO nobody reads, a stopped terminal)
// loses it, and getLostLines counts the lines lost so. A pipe or terminal that
// is full is given up to kFullWaitMilliseconds per chunk to take it; once that
// wait has run out, later chunks are dropped at once until it takes output
// again.
//
// Option tokens (after "--destination file"): a path, and the words "overwrite"
// (the next open deletes the file first, when it is a regular file) or
// "append" (the default). Each
// configure starts from append mode. A path with a drive letter is mapped to a
// directory of the host by the platform layer (qzpal/path.h); the text shown by
// getDescription and inquire keeps it as it was given.
class TALVEN_API tFileTraceDestination final : public iTraceDestination {
public:
    // The longest path kept; a longer path token is cut to this many characters.
    static constexpr unsigned int kMaxPathLength = 255;
    // How long one chunk waits at most for a full pipe or terminal.
    static constexpr int kFullWaitMilliseconds = 100;

    // The one instance, made on first use; null when it cannot be allocated.
    static tFileTraceDestination* getInstance() noexcept;

    // Writes count characters, a carriage return before each newline, with one
    // write for a chunk of the engine's size. Without an open file the text is
    // dropped; count 0 writes nothing. Leaves errno as it was. A regular file
    // never grows beyond the process's file size limit (RLIMIT_FSIZE), where a
    // write would raise SIGXFSZ: what does not fit below it is lost.
    iTraceDestination& put(const char* text, unsigned int count) noexcept override;
    iTraceDestination& put(const char* text) noexcept override;
    // The last token that is not "overwrite" or "append" becomes the path of the
    // next open.
    void configure(int count, char** tokens) noexcept override;
    // " --destination file " and the path opened last (quoted when it holds
    // white space, so that it reads back as one token).
    char* inquire(char* buffer, unsigned int size, unsigned int* length) noexcept override;
    // Opens the configured path for reading and appending, created when missing,
    // after deleting the file in overwrite mode; 1 when open. Overwriting deletes
    // only a regular file: a device (such as /dev/null), a FIFO or a symbolic
    // link stays, and a regular file behind a link is emptied. When the file
    // cannot be opened, 0, and the configured path goes back to the default.
    // Never waits: a FIFO opens at once, also without a reader.
    unsigned long open() noexcept override;
    void close() noexcept override;
    // "File = " and the configured path.
    const char* getDescription() const noexcept override;

    // The number of lines, since this instance was made, that were put while a
    // file was open and did not reach it whole: a line counts once when any of
    // its characters, up to and including its newline, could not be written.
    u64 getLostLines() const noexcept;

private:
    friend struct tTraceDestinationInstances;

    tFileTraceDestination() noexcept;
    ~tFileTraceDestination() override;

    // Writes the translated bytes; the number that the file took.
    std::size_t _write(const char* bytes, std::size_t count, long long& deadline) noexcept;
    // Counts the lines of a translated pass of which the file took only the first
    // written bytes.
    void _account(const char* bytes, std::size_t count, std::size_t written) noexcept;

    int _descriptor = -1;
    char _currentPath[kMaxPathLength + 1];
    char _configuredPath[kMaxPathLength + 1];
    unsigned int _overwriteOnOpen = 0;
    unsigned int _overwriteRequested = 0;
    mutable char _description[512];
    std::atomic<u64> _lostLines{0};
    // Part of the line now being written was lost.
    std::atomic<bool> _lineDamaged{false};
    // A full pipe or terminal let a wait run out; no more waiting until it takes
    // output again.
    std::atomic<bool> _stalled{false};
};

}  // namespace nTALVEN100
