#pragma once
#include <qzpal/cpu.h>
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <atomic>
#include <cstdint>

#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define QZPAL_KNOWS_SINGLE_THREADED 1
#endif
#endif
#ifndef QZPAL_KNOWS_SINGLE_THREADED
#define QZPAL_KNOWS_SINGLE_THREADED 0
#endif

// A synchronisation object of the layer. The system uses mutual-exclusion locks:
// the third entry of the table waits for the object, the fifth releases it.
class QZPAL_API iSync {
public:
    // The parameter record of syncOpen: six words.
    //   {1, 4, 0x100000, 0, 0, 0}            a private lock
    //   {1, 0, 1, name, 0, 0}                a process-wide mutex shared by name
    //   {1, 0, 3, name, token1, token2}      a process-wide mutex shared by kernel token
    struct tParam {
        std::uintptr_t word[6];
    };
    enum : std::uintptr_t { kKindLock = 0x100000, kKindNamedMutex = 1, kKindKernelMutex = 3 };

    virtual ~iSync();
    virtual u32 getKind() const noexcept = 0;
    // Waits for the object: timeout in milliseconds, -1 waits for ever. A wait
    // that ends by its timeout merges the warning kPalStatusTimeout. A wait by
    // the thread that holds the object does not wait: that is a signal handler
    // that interrupted the holder, which cannot give the object back before the
    // handler returns. The wait then fails at once with kPalStatusSyncFailed,
    // and the object stays the holder's. Safe to call from a signal handler, as
    // tryWait and release are.
    virtual void wait(i64 timeoutMilliseconds, i32* status) noexcept = 0;
    // Takes the object only when it is free; true when taken.
    virtual bool tryWait(i32* status) noexcept = 0;
    virtual void release(i32* status) noexcept = 0;
};

// Opens a synchronisation object; null (and an error in the status) when it
// cannot be had. Named and kernel-token records give the same object to every
// caller with the same name or token, counted; syncClose drops one count.
QZPAL_API iSync* syncOpen(const iSync::tParam& param, i32* status) noexcept;
QZPAL_API void syncClose(iSync* sync, i32* status) noexcept;

// Fault injection for tests, like that of the allocator.
struct QZPAL_API tSyncFaultInjection {
    static void failNth(u64 n) noexcept;  // the n-th syncOpen from now fails; 0 = off
    static void reset() noexcept;
};

// A lock for critical sections of a few dozen instructions: a word that holds the
// owner's thread word (palThreadSelf), taken by one compare-and-exchange (by a
// plain store while the process has a single thread) and given back by one
// store, far cheaper than a mutex.
//
// A thread that finds the lock taken by another thread waits: one waiter at a
// time spins on the word (with palCpuRelax, yielding the processor when the
// holder seems to have lost its own), the others sleep until the spinner is
// through. A thread that finds the lock held by itself is not made to wait: that
// is a signal handler that interrupted the holder, and the holder cannot go on
// before the handler returns. acquire then fails at once, and the caller gives
// up what it meant to do. acquire and release are safe to call from a signal
// handler.
//
// The lock is constant-initialised and needs no destruction; it may be placed in
// memory the caller lays out (zeroed words are a free lock).
class tSpinLock {
public:
    constexpr tSpinLock() noexcept = default;
    tSpinLock(const tSpinLock&) = delete;
    tSpinLock& operator=(const tSpinLock&) = delete;

    // Takes the lock, waiting while another thread holds it; false, and nothing
    // taken, when the calling thread holds it already.
    bool acquire() noexcept
    {
#if QZPAL_KNOWS_SINGLE_THREADED
        // While the C library knows the process to have this one thread, no other
        // thread can race for the word, and a plain load and store take the lock
        // (a signal handler on this thread runs between two instructions, never
        // inside one, and finds either a free word or its own). The flag is
        // cleared before a second thread starts, whose creation orders this
        // thread's writes before it; this is how the C library and the C++
        // runtime spare their own locked instructions in such a process.
        if (__libc_single_threaded) {
            const std::uintptr_t seen = _owner.load(std::memory_order_relaxed);
            if (seen != 0) [[unlikely]]
                return _acquireContended(seen);
            _owner.store(palThreadSelf(), std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return true;
        }
#endif
        std::uintptr_t seen = 0;
        if (_owner.compare_exchange_strong(seen, palThreadSelf(), std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        return _acquireContended(seen);
    }
    // Takes the lock when it is free, without waiting; false, and nothing
    // taken, when any thread (the caller too) holds it.
    bool tryAcquire() noexcept
    {
#if QZPAL_KNOWS_SINGLE_THREADED
        if (__libc_single_threaded) {
            if (_owner.load(std::memory_order_relaxed) != 0) return false;
            _owner.store(palThreadSelf(), std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return true;
        }
#endif
        std::uintptr_t seen = 0;
        return _owner.compare_exchange_strong(seen, palThreadSelf(), std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    // Gives back a lock that acquire or tryAcquire took.
    void release() noexcept { _owner.store(0, std::memory_order_release); }
    // Whether the calling thread holds the lock.
    bool isHeldByCaller() const noexcept { return _owner.load(std::memory_order_relaxed) == palThreadSelf(); }
    // In the child of a fork, for a lock that the forking thread took just
    // before the fork: gives it back and forgets the waiters, which were
    // threads of the parent and do not exist here.
    void releaseInForkChild() noexcept
    {
        _room.store(0, std::memory_order_relaxed);
        _owner.store(0, std::memory_order_release);
    }

private:
    QZPAL_API bool _acquireContended(std::uintptr_t seen) noexcept;

    std::atomic<std::uintptr_t> _owner{0};  // the holder's thread word, 0 when free
    // Where the waiters queue: the spinner's kernel thread id, and a mark that
    // others sleep on the word (a futex on Linux).
    std::atomic<u32> _room{0};
};

// Holds a tSpinLock for a scope; taken() tells whether it was had.
class tSpinLockHolder {
public:
    explicit tSpinLockHolder(tSpinLock& lock) noexcept : _lock(lock), _taken(lock.acquire()) {}
    ~tSpinLockHolder()
    {
        if (_taken) _lock.release();
    }
    tSpinLockHolder(const tSpinLockHolder&) = delete;
    tSpinLockHolder& operator=(const tSpinLockHolder&) = delete;
    bool taken() const noexcept { return _taken; }

private:
    tSpinLock& _lock;
    bool _taken;
};
