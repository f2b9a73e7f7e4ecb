#include <qzpal/thread.h>
#include <qzpal/timeabsolute.h>
#include <qzpal/timer.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The counter runs in nanoseconds of the monotonic clock.
u64 tTimerTimebaseEfficient::getCounterValue() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

u64 tTimerTimebaseEfficient::getResolutionValue() noexcept { return 1; }
u32 tTimerTimebaseEfficient::getResolutionTimeUnit() noexcept { return kTimeUnitNanosecond; }

const u64 tTimerUtility::conversionTable[kTimeUnitCount][kTimeUnitCount] = {
    //  hour  minute  second   milli          micro             nano
    {1, 60, 3600, 3600000, 3600000000ull, 3600000000000ull},  // hour
    {0, 1, 60, 60000, 60000000ull, 60000000000ull},           // minute
    {0, 0, 1, 1000, 1000000ull, 1000000000ull},               // second
    {0, 0, 0, 1, 1000, 1000000ull},                           // millisecond
    {0, 0, 0, 0, 1, 1000},                                    // microsecond
    {0, 0, 0, 0, 0, 1},                                       // nanosecond
};

u64 tTimerUtility::ticksFor(u64 amount, u32 unit) noexcept
{
    const u32 base = tTimerTimebaseEfficient::getResolutionTimeUnit();
    if (unit >= kTimeUnitCount) return 1;
    const u64 factor = conversionTable[unit][base];
    const u64 ticks = factor == 0 ? 1 : amount * factor / tTimerTimebaseEfficient::getResolutionValue();
    return ticks == 0 ? 1 : ticks;
}

namespace {

// The system call costs far more than a trace line: the kernel is asked once
// per thread, and again in the child of a fork, whose thread has an id of its
// own (the handler runs on that very thread).
thread_local u32 tCurrentThreadId = 0;

void forgetThreadIdInForkChild() noexcept { tCurrentThreadId = 0; }

[[maybe_unused]] const int gThreadIdForkHandler = pthread_atfork(nullptr, nullptr, forgetThreadIdInForkChild);

}  // namespace

u32 tThreadUtility::getCurrentThreadId() noexcept
{
    if (tCurrentThreadId == 0) [[unlikely]]
        tCurrentThreadId = static_cast<u32>(syscall(SYS_gettid));
    return tCurrentThreadId;
}

tSSTimeAbsolute palGetTimeAbsolute() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const u64 seconds = static_cast<u64>(ts.tv_sec);
    tSSTimeAbsolute t;
    t.word[0] = static_cast<u32>(seconds);
    t.word[1] = static_cast<u32>(seconds >> 32);
    t.word[2] = static_cast<u32>(ts.tv_nsec);
    t.word[3] = 0;
    return t;
}
