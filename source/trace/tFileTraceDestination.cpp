#include <qzpal/path.h>
#include <talvenp/tFileTraceDestination.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "trace/traceDestinationInstances.h"
#include "utility/textInternal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace nTALVEN100 {

namespace {

const char kDefaultPath[] = "C:/DebugTrace.out";

std::atomic<tFileTraceDestination*> gInstance{nullptr};

// Copies a path into a field of kMaxPathLength characters and a terminator,
// cutting what does not fit.
void copyPath(char* field, const char* path) noexcept
{
    unsigned int i = 0;
    for (; i < tFileTraceDestination::kMaxPathLength && path[i] != '\0'; ++i) field[i] = path[i];
    field[i] = '\0';
}

// A path that is empty or holds white space is written in double quotes, so
// that the tokenizer reads it back as one token.
bool needsQuotes(const char* path) noexcept
{
    if (*path == '\0') return true;
    for (; *path != '\0'; ++path)
        if (isWhiteSpace(*path)) return true;
    return false;
}

// inquire writes the path as one token, in quotes when it needs them. No token
// carries a path that begins with a double quote (it would open a quoted token
// that runs over the options after it) or that holds a double quote as well as
// white space (the quote would end the quoted token early). Only a token array
// can bring such a path; it is not taken, so that the saved configuration of
// the engine, and the one handed back when a new destination fails to open,
// always name the file that was open.
bool canBeWrittenBack(const char* path) noexcept
{
    if (path[0] == '"') return false;
    return !needsQuotes(path) || std::strchr(path, '"') == nullptr;
}

// The characters one write pass translates: twice as many bytes at most, each
// newline preceded by a carriage return.
constexpr std::size_t kPassCharacters = 256;

// Copies count characters to out, a carriage return before each newline; the
// number of bytes stored (at most twice count).
std::size_t translateNewlines(const char* text, std::size_t count, char* out) noexcept
{
    char* end = out;
    while (count > 0) {
        const char* newline = static_cast<const char*>(std::memchr(text, '\n', count));
        const std::size_t run = newline != nullptr ? static_cast<std::size_t>(newline - text) : count;
        std::memcpy(end, text, run);
        end += run;
        if (newline == nullptr) break;
        *end++ = '\r';
        *end++ = '\n';
        text += run + 1;
        count -= run + 1;
    }
    return static_cast<std::size_t>(end - out);
}

long long monotonicMilliseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until a full pipe or terminal has room, at most until deadline (set on
// the first wait of a put); true when it has. A wait that runs out marks the
// file stalled, and a stalled file is not waited for.
bool waitForRoom(int descriptor, std::atomic<bool>& stalled, long long& deadline) noexcept
{
    if (stalled.load(std::memory_order_relaxed)) return false;
    if (deadline == 0) deadline = monotonicMilliseconds() + tFileTraceDestination::kFullWaitMilliseconds;
    for (;;) {
        const long long left = deadline - monotonicMilliseconds();
        if (left <= 0) break;
        pollfd file{descriptor, POLLOUT, 0};
        const int ready = ::poll(&file, 1, static_cast<int>(left));
        if (ready > 0) return (file.revents & POLLOUT) != 0;
        if (ready < 0 && errno != EINTR) return false;
    }
    stalled.store(true, std::memory_order_relaxed);
    return false;
}

// A write to a regular file that begins at the size limit of the files the
// process may write (RLIMIT_FSIZE) raises SIGXFSZ, which ends the program
// unless it ignores the signal; one that begins below it is cut short there.
// So once a file may be near the limit (there is one when it is opened, or a
// write was cut short or refused for the size), each write first looks how
// much room is left below it and writes no more than that. These belong to the
// one instance's open file.
std::atomic<bool> gRegularFile{false};
std::atomic<bool> gSizeLimited{false};

// The bytes the open regular file may still grow by; none is looked at (and
// the file counts as unlimited again) when the process has no limit.
u64 roomBelowSizeLimit(int descriptor) noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        gSizeLimited.store(false, std::memory_order_relaxed);
        return ~u64{0};
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || info.st_size < 0) return 0;
    const u64 size = static_cast<u64>(info.st_size);
    return size < limit.rlim_cur ? limit.rlim_cur - size : 0;
}

}  // namespace

void tTraceDestinationInstances::releaseFile() noexcept { release(gInstance); }

std::size_t tTraceDestinationInstances::fitBelowFileSizeLimit(int descriptor, std::size_t count) noexcept
{
    if (!gRegularFile.load(std::memory_order_relaxed)) return count;
    const u64 room = roomBelowSizeLimit(descriptor);
    return room < count ? static_cast<std::size_t>(room) : count;
}

int tTraceDestinationInstances::fileDescriptorOf(const iTraceDestination* destination) noexcept
{
    const tFileTraceDestination* file = gInstance.load(std::memory_order_acquire);
    return file != nullptr && file == destination ? file->_descriptor : -1;
}

namespace {
TALVEN_INIT(TALVEN_INIT_PRIORITY_DESTINATIONS) tInstanceReaper<&tTraceDestinationInstances::releaseFile> gReaper;
}

tFileTraceDestination* tFileTraceDestination::getInstance() noexcept
{
    return tTraceDestinationInstances::obtain(gInstance);
}

tFileTraceDestination::tFileTraceDestination() noexcept
{
    copyPath(_currentPath, kDefaultPath);
    copyPath(_configuredPath, kDefaultPath);
    _description[0] = '\0';
}

tFileTraceDestination::~tFileTraceDestination() { close(); }

iTraceDestination& tFileTraceDestination::put(const char* text, unsigned int count) noexcept
{
    if (_descriptor < 0 || text == nullptr || count == 0) return *this;
    const int savedErrno = errno;
    long long deadline = 0;
    // Each pass translates what fits into the buffer and writes it at once; a
    // chunk of the engine (at most 253 characters) always takes one pass.
    char out[2 * kPassCharacters];
    std::size_t taken = 0;
    while (taken < count) {
        std::size_t rest = count - taken;
        if (rest > kPassCharacters) rest = kPassCharacters;
        const std::size_t n = translateNewlines(text + taken, rest, out);
        taken += rest;
        const std::size_t written = _write(out, n, deadline);
        if (written != n || _lineDamaged.load(std::memory_order_relaxed)) _account(out, n, written);
    }
    errno = savedErrno;
    return *this;
}

std::size_t tFileTraceDestination::_write(const char* bytes, std::size_t count, long long& deadline) noexcept
{
    std::size_t done = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (gSizeLimited.load(std::memory_order_relaxed)) {
            const u64 room = roomBelowSizeLimit(_descriptor);
            if (room == 0) return done;  // the rest is lost
            if (chunk > room) chunk = static_cast<std::size_t>(room);
        }
        const ssize_t n = ::write(_descriptor, bytes + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // A regular file takes less only at a limit of its size (or of the
            // disk, where looking costs no more than the failing write).
            if (static_cast<std::size_t>(n) < chunk && gRegularFile.load(std::memory_order_relaxed))
                gSizeLimited.store(true, std::memory_order_relaxed);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EFBIG && gRegularFile.load(std::memory_order_relaxed)) {
            gSizeLimited.store(true, std::memory_order_relaxed);
            return done;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(_descriptor, _stalled, deadline))
            continue;
        return done;  // an error of the file, or no room: the rest is lost
    }
    if (_stalled.load(std::memory_order_relaxed)) _stalled.store(false, std::memory_order_relaxed);
    return done;
}

void tFileTraceDestination::_account(const char* bytes, std::size_t count, std::size_t written) noexcept
{
    const char* first = static_cast<const char*>(std::memchr(bytes, '\n', count));
    if (first == nullptr) {
        // Still inside one line; it is damaged when any of it was lost.
        if (written < count) _lineDamaged.store(true, std::memory_order_relaxed);
        return;
    }
    // A line is lost when one of its bytes up to its newline was not written:
    // the first line also when an earlier pass lost part of it.
    const std::size_t firstEnd = static_cast<std::size_t>(first - bytes);
    u64 lost = (_lineDamaged.load(std::memory_order_relaxed) || firstEnd >= written) ? 1 : 0;
    std::size_t lastEnd = firstEnd;
    for (std::size_t i = firstEnd + 1; i < count; ++i) {
        if (bytes[i] != '\n') continue;
        lastEnd = i;
        if (i >= written) ++lost;
    }
    // The text after the last newline begins a line that is damaged when any of
    // the pass was lost, since what is lost is always the end of the pass.
    _lineDamaged.store(lastEnd + 1 < count && written < count, std::memory_order_relaxed);
    if (lost != 0) _lostLines.fetch_add(lost, std::memory_order_relaxed);
}

u64 tFileTraceDestination::getLostLines() const noexcept { return _lostLines.load(std::memory_order_relaxed); }

iTraceDestination& tFileTraceDestination::put(const char* text) noexcept
{
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    iTraceDestination& self = *this;
    return self.put(text, static_cast<unsigned int>(length));
}

void tFileTraceDestination::configure(int count, char** tokens) noexcept
{
    _overwriteRequested = 0;
    if (tokens == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const char* token = tokens[i];
        if (token == nullptr) continue;
        if (std::strcmp(token, "overwrite") == 0)
            _overwriteRequested = 1;
        else if (std::strcmp(token, "append") == 0)
            _overwriteRequested = 0;
        else if (canBeWrittenBack(token))
            copyPath(_configuredPath, token);
    }
}

char* tFileTraceDestination::inquire(char* buffer, unsigned int size, unsigned int* length) noexcept
{
    tOptionTextWriter writer(buffer, size);
    writer.put(" --destination file ");
    const bool quoted = needsQuotes(_currentPath);
    if (quoted) writer.put("\"");
    writer.put(_currentPath);
    if (quoted) writer.put("\"");
    return writer.finish(length);
}

unsigned long tFileTraceDestination::open() noexcept
{
    // A second open without close would lose the stream of the first.
    close();
    _overwriteOnOpen = _overwriteRequested;
    copyPath(_currentPath, _configuredPath);

    char hostPath[kPalMaxPath];
    if (palMapPath(_currentPath, hostPath, sizeof hostPath)) {
        // Overwriting deletes the file, so that the trace starts in a new one; but
        // only a regular file: a device such as /dev/null, a FIFO or a symbolic
        // link stays, and a regular file behind a link is emptied instead.
        // A terminal never becomes the program's controlling terminal: a daemon
        // that traces to one would otherwise be ended by its hangup.
        int flags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        if (_overwriteOnOpen != 0) {
            struct stat info {};
            if (::lstat(hostPath, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(hostPath);
            flags |= O_TRUNC;  // the system ignores it on anything but a regular file
        }
        // Read and append, created when missing. Without blocking: a FIFO then
        // opens at once, also when nobody reads it, and a full one gives EAGAIN
        // instead of stopping the program (put waits a little, then drops).
        _descriptor = ::open(hostPath, flags, 0666);
        if (_descriptor >= 0) {
            _lineDamaged.store(false, std::memory_order_relaxed);
            _stalled.store(false, std::memory_order_relaxed);
            struct stat info {};
            const bool regular = ::fstat(_descriptor, &info) == 0 && S_ISREG(info.st_mode);
            gRegularFile.store(regular, std::memory_order_relaxed);
            gSizeLimited.store(false, std::memory_order_relaxed);
            if (regular) {
                rlimit limit{};
                gSizeLimited.store(::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY,
                                   std::memory_order_relaxed);
            }
            return 1;
        }
    }
    copyPath(_configuredPath, kDefaultPath);
    return 0;
}

void tFileTraceDestination::close() noexcept
{
    if (_descriptor < 0) return;
    const int savedErrno = errno;
    ::close(_descriptor);
    _descriptor = -1;
    errno = savedErrno;
}

const char* tFileTraceDestination::getDescription() const noexcept
{
    static_assert(sizeof "File = " - 1 + kMaxPathLength < sizeof _description);
    std::strcpy(_description, "File = ");
    std::strcat(_description, _configuredPath);
    return _description;
}

}  // namespace nTALVEN100
