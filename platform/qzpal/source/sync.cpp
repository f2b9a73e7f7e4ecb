#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>

#include "syncInternal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

iSync::~iSync() = default;

namespace {

std::atomic<u64> gOpens{0};
std::atomic<u64> gFailOpenAt{0};

// A mutual-exclusion lock on one word: 0 free, otherwise the kernel thread id
// of the holder, with kSleepers set while other threads may sleep on it. The
// lock guards short sections (a trace line is held for well under a
// microsecond), so a waiter spins first, backing off, and sleeps on the word (a
// futex on Linux) only when the holder keeps it longer; giving it back is one
// exchange, and a system call only when someone sleeps. A POSIX mutex would put
// every contended waiter to sleep at once and make each hand-over a wake-up
// through the kernel.
//
// The holder's id in the word makes taking the lock and knowing who holds it
// one step: a wait by the thread that holds the lock comes from a signal
// handler that interrupted it (nothing else runs on that thread before the
// holder gives it back), and fails at once instead of waiting for ever.
constexpr u32 kSleepers = 0x80000000u;

class tWordMutex final : public iSync {
public:
    explicit tWordMutex(u32 kind) noexcept : _kind(kind) {}
    ~tWordMutex() override = default;

    u32 getKind() const noexcept override { return _kind; }

    void wait(i64 timeoutMilliseconds, i32* status) noexcept override
    {
        const u32 self = selfWord();
        u32 seen = 0;
        if (_word.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if ((seen & ~kSleepers) == self) {
            palMergeStatus(status, kPalStatusSyncFailed);
            return;
        }
        if (!_acquireContended(self, timeoutMilliseconds)) palMergeStatus(status, kPalStatusTimeout);
    }

    bool tryWait(i32*) noexcept override
    {
        u32 seen = 0;
        return _word.compare_exchange_strong(seen, selfWord(), std::memory_order_acquire, std::memory_order_relaxed);
    }

    void release(i32*) noexcept override
    {
        if ((_word.exchange(0, std::memory_order_release) & kSleepers) != 0) _wakeOne();
    }

    // Identity of a shared object.
    char* name = nullptr;
    std::uintptr_t token1 = 0;
    std::uintptr_t token2 = 0;
    u32 openCount = 1;
    tWordMutex* next = nullptr;

private:
    // The calling thread as the word holds it; never 0, never with kSleepers.
    static u32 selfWord() noexcept
    {
        const u32 id = tThreadUtility::getCurrentThreadId() & ~kSleepers;
        return id != 0 ? id : 1;
    }
    // Spins while the holder is likely to give the lock back soon, then sleeps
    // until it is free or the time is up (a negative timeout waits for ever).
    bool _acquireContended(u32 self, i64 timeoutMilliseconds) noexcept;
    void _wakeOne() noexcept;

    std::atomic<u32> _word{0};
    u32 _kind;
};

// About a thousand pauses in all, 10 to 40 microseconds depending on the
// processor (and on a virtual machine's handling of pause), checking the word
// after each: far longer than a trace line holds the lock, far shorter than a
// sleep and a wake-up cost.
constexpr u32 kSpinRounds = 20;
constexpr u32 kSpinsPerRoundAtMost = 64;

bool tWordMutex::_acquireContended(u32 self, i64 timeoutMilliseconds) noexcept
{
    // A wait without time has had its one try.
    if (timeoutMilliseconds == 0) return false;
    for (u32 round = 0; round < kSpinRounds; ++round) {
        const u32 spins = (2u << round) < kSpinsPerRoundAtMost ? (2u << round) : kSpinsPerRoundAtMost;
        for (u32 i = 0; i < spins; ++i) {
            palCpuRelax();
            if (_word.load(std::memory_order_relaxed) == 0) break;
        }
        u32 seen = 0;
        if (_word.load(std::memory_order_relaxed) == 0 &&
            _word.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    timespec deadline{};
    if (timeoutMilliseconds >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMilliseconds / 1000);
        deadline.tv_nsec += static_cast<long>((timeoutMilliseconds % 1000) * 1000000);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        u32 seen = _word.load(std::memory_order_relaxed);
        if (seen == 0) {
            // Taken with the mark from here on: this thread cannot know whether
            // others still sleep, so its release wakes one.
            if (_word.compare_exchange_weak(seen, self | kSleepers, std::memory_order_acquire,
                                            std::memory_order_relaxed))
                return true;
            continue;
        }
        if ((seen & kSleepers) == 0 &&
            !_word.compare_exchange_weak(seen, seen | kSleepers, std::memory_order_relaxed, std::memory_order_relaxed))
            continue;
#if defined(__linux__)
        timespec left{};
        timespec* limit = nullptr;
        if (timeoutMilliseconds >= 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) return false;
            limit = &left;
        }
        const int saved = errno;
        syscall(SYS_futex, reinterpret_cast<u32*>(&_word), FUTEX_WAIT_PRIVATE, seen | kSleepers, limit, nullptr, 0);
        errno = saved;
#else
        if (timeoutMilliseconds >= 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return false;
        }
        sched_yield();
#endif
    }
}

void tWordMutex::_wakeOne() noexcept
{
#if defined(__linux__)
    const int saved = errno;
    syscall(SYS_futex, reinterpret_cast<u32*>(&_word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    errno = saved;
#endif
}

// The shared objects, guarded by one registry lock.
pthread_mutex_t gRegistryLock = PTHREAD_MUTEX_INITIALIZER;
tWordMutex* gShared = nullptr;
std::atomic<void (*)()> gRegistryHook{nullptr};

void lockRegistry() noexcept
{
    pthread_mutex_lock(&gRegistryLock);
    if (void (*hook)() = gRegistryHook.load(std::memory_order_relaxed)) [[unlikely]]
        hook();
}

void unlockRegistry() noexcept { pthread_mutex_unlock(&gRegistryLock); }

// A fork copies only the thread that calls it: the registry's lock, held by
// another thread at that moment, would stay held in the child, and the list
// might be half changed. The forking thread takes it first (the operations
// under it are a few list steps) and both processes give it back. Registered
// when the layer is loaded, dropped by the C library when it is unloaded.
void lockRegistryForFork() noexcept { pthread_mutex_lock(&gRegistryLock); }
[[maybe_unused]] const int gRegistryForkHandlers = pthread_atfork(lockRegistryForFork, unlockRegistry, unlockRegistry);

bool sameIdentity(const tWordMutex& m, u32 kind, const char* name, std::uintptr_t t1, std::uintptr_t t2) noexcept
{
    if (m.getKind() != kind) return false;
    if (kind == iSync::kKindKernelMutex) return m.token1 == t1 && m.token2 == t2;
    const char* a = m.name != nullptr ? m.name : "";
    const char* b = name != nullptr ? name : "";
    return std::strcmp(a, b) == 0;
}

tWordMutex* makeMutex(u32 kind, i32* status) noexcept
{
    void* memory = _memNewUsingCRT(sizeof(tWordMutex), kMemFlagsDefault, status);
    if (memory == nullptr) return nullptr;
    return ::new (memory) tWordMutex(kind);
}

void destroyMutex(tWordMutex* m) noexcept
{
    _memDelete(m->name);
    m->~tWordMutex();
    _memDelete(m);
}

}  // namespace

iSync* syncOpen(const iSync::tParam& param, i32* status) noexcept
{
    const u64 open = gOpens.fetch_add(1, std::memory_order_relaxed) + 1;
    const u64 failAt = gFailOpenAt.load(std::memory_order_relaxed);
    if (failAt != 0 && open == failAt) {
        palMergeStatus(status, kPalStatusSyncFailed);
        return nullptr;
    }
    if (param.word[0] != 1) {
        palMergeStatus(status, kPalStatusSyncFailed);
        return nullptr;
    }
    const std::uintptr_t kind = param.word[2];
    if (kind == iSync::kKindLock) return makeMutex(iSync::kKindLock, status);
    if (kind != iSync::kKindNamedMutex && kind != iSync::kKindKernelMutex) {
        palMergeStatus(status, kPalStatusSyncFailed);
        return nullptr;
    }

    const u32 k = static_cast<u32>(kind);
    const char* name = reinterpret_cast<const char*>(param.word[3]);
    const std::uintptr_t t1 = param.word[4];
    const std::uintptr_t t2 = param.word[5];
    lockRegistry();
    for (tWordMutex* m = gShared; m != nullptr; m = m->next) {
        if (sameIdentity(*m, k, name, t1, t2)) {
            ++m->openCount;
            unlockRegistry();
            return m;
        }
    }
    tWordMutex* m = makeMutex(k, status);
    if (m != nullptr) {
        if (name != nullptr) {
            const std::size_t n = std::strlen(name);
            m->name = static_cast<char*>(_memNewUsingCRT(n + 1, kMemFlagsDefault, status));
            if (m->name == nullptr) {
                destroyMutex(m);
                unlockRegistry();
                return nullptr;
            }
            std::memcpy(m->name, name, n + 1);
        }
        m->token1 = t1;
        m->token2 = t2;
        m->next = gShared;
        gShared = m;
    }
    unlockRegistry();
    return m;
}

void syncClose(iSync* sync, i32*) noexcept
{
    if (sync == nullptr) return;
    auto* m = static_cast<tWordMutex*>(sync);
    if (m->getKind() == iSync::kKindLock) {
        destroyMutex(m);
        return;
    }
    lockRegistry();
    if (--m->openCount == 0) {
        for (tWordMutex** link = &gShared; *link != nullptr; link = &(*link)->next) {
            if (*link == m) {
                *link = m->next;
                break;
            }
        }
        destroyMutex(m);
    }
    unlockRegistry();
}

void tSyncFaultInjection::failNth(u64 n) noexcept
{
    gFailOpenAt.store(n == 0 ? 0 : gOpens.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void tSyncFaultInjection::reset() noexcept { gFailOpenAt.store(0, std::memory_order_relaxed); }

void setSyncRegistryHookForTesting(void (*hook)()) noexcept { gRegistryHook.store(hook, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------

namespace {

// The room word: the spinner's kernel thread id, and this bit while others sleep.
constexpr u32 kRoomSleepers = 0x80000000u;

void sleepWhileRoomIs(std::atomic<u32>& room, u32 value) noexcept
{
#if defined(__linux__)
    // Returns at once when the word no longer holds value; a wake-up, a signal
    // or a spurious return all lead back to the caller's loop.
    syscall(SYS_futex, reinterpret_cast<u32*>(&room), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    (void)room;
    (void)value;
    sched_yield();
#endif
}

void wakeOneSleeper(std::atomic<u32>& room) noexcept
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<u32*>(&room), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    (void)room;
#endif
}

}  // namespace

bool tSpinLock::_acquireContended(std::uintptr_t seen) noexcept
{
    const std::uintptr_t self = palThreadSelf();
    // Held by this very thread: a signal handler interrupted the holder, which
    // cannot give the lock back before the handler returns.
    if (seen == self) return false;

    // Into the room, where one waiter at a time spins. A thread that is the
    // spinner already (a handler that interrupted it) spins at once: the holder
    // is another thread, which goes on and gives the lock back.
    const u32 id = tThreadUtility::getCurrentThreadId() & ~kRoomSleepers;
    bool inRoom = false;
    bool slept = false;
    for (;;) {
        u32 room = _room.load(std::memory_order_relaxed);
        if (room == 0) {
            // Once woken, a waiter cannot know whether others still sleep, so it
            // keeps the mark for them.
            if (_room.compare_exchange_weak(room, id | (slept ? kRoomSleepers : 0), std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                inRoom = true;
                break;
            }
            continue;
        }
        if ((room & ~kRoomSleepers) == id) break;
        if ((room & kRoomSleepers) == 0 &&
            !_room.compare_exchange_weak(room, room | kRoomSleepers, std::memory_order_relaxed,
                                         std::memory_order_relaxed))
            continue;
        sleepWhileRoomIs(_room, room | kRoomSleepers);
        slept = true;
    }

    // Spin, backing off, and yield the processor when the holder seems to have
    // lost its own.
    for (u32 round = 0;; ++round) {
        std::uintptr_t owner = _owner.load(std::memory_order_relaxed);
        if (owner == 0 &&
            _owner.compare_exchange_weak(owner, self, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        if (round < 10) {
            for (u32 i = 0, spins = 1u << round; i < spins; ++i) palCpuRelax();
        } else {
            sched_yield();
        }
    }

    if (inRoom && (_room.exchange(0, std::memory_order_release) & kRoomSleepers) != 0) wakeOneSleeper(_room);
    return true;
}
