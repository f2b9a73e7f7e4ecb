#include <qzpal/debug.h>
#include <qzpal/environment.h>
#include <qzpal/memory.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

// Standard error may be a pipe or a terminal that nobody drains, or a pipe
// whose reader has gone. A text waits for room at most
// kStandardErrorWaitMilliseconds; once a wait ran out, later texts take only
// the room there is, without waiting, until one goes through whole again. A
// pipe without a reader is not written to at all (the write would raise
// SIGPIPE). Each text of which anything was not taken is counted.
constexpr long long kStandardErrorWaitMilliseconds = 100;
std::atomic<bool> gStandardErrorStalled{false};
std::atomic<u64> gDroppedTexts{0};

long long monotonicMilliseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether standard error can take a piece now, waiting until deadline (set on
// the first wait of a text) unless it stalled before. The first look does not
// wait, so that the clock is read only when standard error is full.
bool standardErrorHasRoom(long long& deadline) noexcept
{
    long long left = 0;
    for (;;) {
        pollfd out{2, POLLOUT, 0};
        const int ready = ::poll(&out, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) return (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (out.revents & POLLOUT) != 0;
        if (ready < 0 || gStandardErrorStalled.load(std::memory_order_relaxed)) return false;
        if (deadline == 0) deadline = monotonicMilliseconds() + kStandardErrorWaitMilliseconds;
        left = deadline - monotonicMilliseconds();
        if (left <= 0) {
            gStandardErrorStalled.store(true, std::memory_order_relaxed);
            return false;
        }
    }
}

void writeToStandardError(void*, const char* text, std::size_t length)
{
    const int savedErrno = errno;
    long long deadline = 0;
    bool whole = true;
    while (length > 0) {
        if (!standardErrorHasRoom(deadline)) {
            whole = false;
            break;
        }
        // A pipe that has room takes a piece of PIPE_BUF bytes without waiting.
        const ssize_t n = ::write(2, text, length < PIPE_BUF ? length : PIPE_BUF);
        if (n > 0) {
            text += n;
            length -= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            whole = false;
            break;
        }
    }
    if (whole) {
        if (gStandardErrorStalled.load(std::memory_order_relaxed))
            gStandardErrorStalled.store(false, std::memory_order_relaxed);
    } else {
        gDroppedTexts.fetch_add(1, std::memory_order_relaxed);
    }
    errno = savedErrno;
}

// The sink and its context change together, and each text reaches the sink whole:
// one lock (recursive, so that a sink may print) guards both.
pthread_mutex_t gSinkLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
tDebugOutputSink gSink = &writeToStandardError;
void* gContext = nullptr;

void emit(const char* text, std::size_t length)
{
    pthread_mutex_lock(&gSinkLock);
    gSink(gContext, text, length);
    pthread_mutex_unlock(&gSinkLock);
}

// Formats into a stack buffer, or into layer memory when the text is longer;
// when that memory cannot be had the text is cut to the stack buffer.
void emitFormatted(const char* prefix, const char* format, va_list args)
{
    char local[1024];
    std::size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    if (prefixLength >= sizeof local) prefixLength = sizeof local - 1;
    if (prefixLength > 0) std::memcpy(local, prefix, prefixLength);

    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local + prefixLength, sizeof local - prefixLength, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    const std::size_t total = prefixLength + static_cast<std::size_t>(n);
    if (total < sizeof local) {
        emit(local, total);
    } else if (auto* big = static_cast<char*>(_memNewUsingCRT(total + 1, kMemFlagsDefault, nullptr))) {
        std::memcpy(big, local, prefixLength);
        std::vsnprintf(big + prefixLength, total + 1 - prefixLength, format, again);
        emit(big, total);
        _memDelete(big);
    } else {
        emit(local, sizeof local - 1);
    }
    va_end(again);
}

}  // namespace

void ssprintf(const char* format, ...) noexcept
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    emitFormatted(nullptr, format, args);
    va_end(args);
}

void palDebugOutputText(const char* text, std::size_t length) noexcept
{
    if (text == nullptr) return;
    emit(text, strnlen(text, length));
}

u64 palDroppedDebugOutput() noexcept { return gDroppedTexts.load(std::memory_order_relaxed); }

tDebugOutputSink palSetDebugOutputSink(tDebugOutputSink sink, void* context) noexcept
{
    pthread_mutex_lock(&gSinkLock);
    const tDebugOutputSink previous = gSink;
    gSink = sink != nullptr ? sink : &writeToStandardError;
    gContext = context;
    pthread_mutex_unlock(&gSinkLock);
    return previous;
}

void ssHalt() noexcept { std::raise(SIGTRAP); }

void palLogEvent(const char* source, const char* location, u32 level, const char* category, const char* format,
                 ...) noexcept
{
    if (format == nullptr) return;
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "[%s] %s(level %u%s%s) ", source != nullptr ? source : "",
                  location != nullptr ? location : "", level, category != nullptr && *category ? ", " : "",
                  category != nullptr ? category : "");
    va_list args;
    va_start(args, format);
    emitFormatted(prefix, format, args);
    va_end(args);
}

namespace {

// -1 until the environment has been read.
std::atomic<int> gModuleEventLog{-1};

bool moduleEventLogIsOn() noexcept
{
    int on = gModuleEventLog.load(std::memory_order_relaxed);
    if (on < 0) {
        const char* value = palGetEnvironmentVariable("QZPAL_EVENT_LOG");
        on = value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0 ? 1 : 0;
        int unset = -1;
        gModuleEventLog.compare_exchange_strong(unset, on, std::memory_order_relaxed);
        on = gModuleEventLog.load(std::memory_order_relaxed);
    }
    return on == 1;
}

}  // namespace

bool palSetModuleEventLog(bool on) noexcept
{
    const bool previous = moduleEventLogIsOn();
    gModuleEventLog.store(on ? 1 : 0, std::memory_order_relaxed);
    return previous;
}

void pkgModulePackageEventLog(u32 step, const char* moduleName, const char* buildIdentification, const char* source,
                              const void* stepFunction) noexcept
{
    if (!moduleEventLogIsOn()) return;
    static constexpr const char* kSteps[] = {"load", "unload", "start", "stop", "thread attach", "thread detach"};
    char line[768];
    const int n = std::snprintf(line, sizeof line, "[%s] %s: package step %u (%s), %s, step function %p\n",
                                source != nullptr ? source : "", moduleName != nullptr ? moduleName : "", step,
                                step < 6 ? kSteps[step] : "unknown",
                                buildIdentification != nullptr ? buildIdentification : "", stepFunction);
    if (n > 0) emit(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}
