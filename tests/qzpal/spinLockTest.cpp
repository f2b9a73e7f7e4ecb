// The spin lock of the layer: mutual exclusion under contention, and no waiting
// for ever where the waiter itself keeps the lock from being given back (a
// signal handler that interrupted the holder, or interrupted a waiter that
// spins for it). The cases that could hang run in a child process, which the
// test gives a generous time and then ends.
#include <gtest/gtest.h>
#include <qzpal/sync.h>

#include "support/childProcess.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define TEST_KNOWS_SINGLE_THREADED 1
#else
#define TEST_KNOWS_SINGLE_THREADED 0
#endif

namespace {

using namespace std::chrono_literals;

using talvenpTest::exitCodeOfChild;

bool eventually(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 4000 && !flag.load(); ++i) std::this_thread::sleep_for(1ms);
    return flag.load();
}

tSpinLock gLock;
std::atomic<bool> gHandlerEntered{false};
std::atomic<int> gHandlerResult{0};  // 1 taken, 2 refused

void acquireInHandler(int)
{
    gHandlerEntered = true;
    const bool taken = gLock.acquire();
    if (taken) gLock.release();
    gHandlerResult = taken ? 1 : 2;
}

}  // namespace

TEST(SpinLock, TheHolderIsRefusedAtOnceAndOtherThreadsWait)
{
    tSpinLock lock;
    ASSERT_TRUE(lock.acquire());
    EXPECT_TRUE(lock.isHeldByCaller());
    EXPECT_FALSE(lock.acquire());  // held by this thread: refused, not waited for
    EXPECT_TRUE(lock.isHeldByCaller());

    std::atomic<bool> taken{false};
    std::thread other([&] {
        EXPECT_FALSE(lock.isHeldByCaller());
        EXPECT_TRUE(lock.acquire());
        taken = true;
        lock.release();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(taken.load());
    lock.release();
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_FALSE(lock.isHeldByCaller());
}

TEST(SpinLock, ExcludesManyMoreThreadsThanProcessors)
{
    tSpinLock lock;
    const unsigned threadCount = std::max(4u, 2 * std::thread::hardware_concurrency());
    constexpr int kRounds = 20000;
    long counter = 0;  // guarded by the lock only
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(lock.acquire());
                const long seen = counter;
                if (i % 256 == 0) std::this_thread::yield();  // a holder that loses its processor
                counter = seen + 1;
                lock.release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(static_cast<long>(threadCount) * kRounds, counter);
}

TEST(SpinLock, AHandlerThatInterruptedTheHolderIsRefused)
{
    const int code = exitCodeOfChild([] {
        std::signal(SIGUSR1, acquireInHandler);
        if (!gLock.acquire()) return 10;
        pthread_kill(pthread_self(), SIGUSR1);  // handled before this returns
        gLock.release();
        return gHandlerResult.load();
    });
    EXPECT_EQ(2, code);
}

TEST(SpinLock, AHandlerThatInterruptedAWaiterWaitsForTheHolder)
{
    // One thread holds the lock; a second waits for it and spins; a handler on
    // the second thread asks for the lock too. It must wait for the holder (not
    // for the waiter it interrupted), take the lock and give it back; then the
    // waiter takes it.
    const int code = exitCodeOfChild([] {
        std::signal(SIGUSR1, acquireInHandler);
        if (!gLock.acquire()) return 10;
        std::atomic<bool> waiterDone{false};
        std::thread waiter([&] {
            if (gLock.acquire()) gLock.release();
            waiterDone = true;
        });
        std::this_thread::sleep_for(30ms);  // the waiter is spinning by now
        pthread_kill(waiter.native_handle(), SIGUSR1);
        if (!eventually(gHandlerEntered)) return 11;
        std::this_thread::sleep_for(20ms);
        if (gHandlerResult.load() != 0) return 12;  // taken while it was held
        gLock.release();
        if (!eventually(waiterDone)) return 13;
        waiter.join();
        return gHandlerResult.load();
    });
    EXPECT_EQ(1, code);
}

TEST(SpinLock, SleepingWaitersAreWokenInTurn)
{
    // Waiters beyond the spinner sleep; each release of the room wakes the next.
    tSpinLock lock;
    ASSERT_TRUE(lock.acquire());
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&] {
            if (lock.acquire()) {
                std::this_thread::sleep_for(1ms);
                lock.release();
            }
            ++done;
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, done.load());
    lock.release();
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(8, done.load());
}

#if TEST_KNOWS_SINGLE_THREADED
namespace {

constexpr char kOneThreadChild[] = "TALVENP_TEST_SPIN_LOCK_ONE_THREAD";

// The body of the test below, in a fresh process that has never had a second
// thread (the C library then lets the lock take itself without a locked
// instruction). The exit code tells which rule failed; 3: the process has
// threads after all (a sanitizer's runtime starts its own).
int oneThreadedProcessRules()
{
    if (!__libc_single_threaded) return 3;
    std::signal(SIGUSR1, acquireInHandler);
    if (!gLock.acquire() || !gLock.isHeldByCaller()) return 10;
    if (gLock.acquire()) return 11;  // the holder itself is refused
    pthread_kill(pthread_self(), SIGUSR1);
    if (gHandlerResult.exchange(0) != 2) return 12;  // and so is a handler that interrupted it
    gLock.release();
    if (gLock.isHeldByCaller()) return 13;
    pthread_kill(pthread_self(), SIGUSR1);
    if (gHandlerResult.exchange(0) != 1) return 14;  // a free lock: the handler takes it

    // Taken while the process has one thread; a thread started then must wait
    // for its release, and the lock works on between the two.
    if (!gLock.acquire()) return 15;
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (gLock.acquire()) {
            taken = true;
            gLock.release();
        }
    });
    if (__libc_single_threaded) return 16;
    std::this_thread::sleep_for(30ms);
    if (taken.load()) return 17;
    gLock.release();
    other.join();
    if (!taken.load()) return 18;
    if (!gLock.acquire() || gLock.acquire()) return 19;
    gLock.release();
    return 0;
}

}  // namespace

TEST(SpinLock, InAProcessOfOneThreadTheSameRulesHold)
{
    if (std::getenv(kOneThreadChild) != nullptr) _exit(oneThreadedProcessRules());
    // A process forked from this one keeps its threads' mark, so the test runs
    // in this program started anew.
    const int code = exitCodeOfChild([] {
        setenv(kOneThreadChild, "1", 1);
        char filter[] = "--gtest_filter=SpinLock.InAProcessOfOneThreadTheSameRulesHold";
        char self[] = "/proc/self/exe";
        char* arguments[] = {self, filter, nullptr};
        execv(self, arguments);
        return 4;  // the program cannot start itself (under an emulator without binfmt)
    });
    if (code == 3 || code == 4) GTEST_SKIP() << "no process of one thread here (" << code << ")";
    EXPECT_EQ(0, code);
}
#endif
