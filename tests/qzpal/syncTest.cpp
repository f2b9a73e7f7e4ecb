#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>

#include "support/childProcess.h"
#include "syncInternal.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

iSync::tParam lockRecord() { return iSync::tParam{{1, 4, 0x100000, 0, 0, 0}}; }
iSync::tParam namedRecord(const char* name)
{
    return iSync::tParam{{1, 0, iSync::kKindNamedMutex, reinterpret_cast<std::uintptr_t>(name), 0, 0}};
}
iSync::tParam kernelRecord(std::uintptr_t token1, std::uintptr_t token2)
{
    return iSync::tParam{{1, 0, iSync::kKindKernelMutex, 0, token1, token2}};
}

class Sync : public ::testing::Test {
protected:
    void SetUp() override { live = tMemFaultInjection::liveBlocks(); }
    void TearDown() override
    {
        tSyncFaultInjection::reset();
        tMemFaultInjection::reset();
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    }
    u64 live = 0;
};

TEST_F(Sync, LockRecordGivesAMutexOfItsOwn)
{
    i32 status = 0;
    iSync* a = syncOpen(lockRecord(), &status);
    iSync* b = syncOpen(lockRecord(), &status);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(0, status);
    EXPECT_EQ(static_cast<u32>(iSync::kKindLock), a->getKind());

    a->wait(-1, &status);
    EXPECT_FALSE(a->tryWait(&status));  // held
    EXPECT_TRUE(b->tryWait(&status));   // another lock
    b->release(&status);
    a->release(&status);
    EXPECT_TRUE(a->tryWait(&status));
    a->release(&status);
    EXPECT_EQ(0, status);
    syncClose(a, &status);
    syncClose(b, &status);
    syncClose(nullptr, &status);
    EXPECT_EQ(0, status);
}

TEST_F(Sync, LockExcludesOtherThreads)
{
    iSync* lock = syncOpen(lockRecord(), nullptr);
    ASSERT_NE(nullptr, lock);
    long counter = 0;  // guarded by the lock, not atomic on purpose
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            lock->wait(-1, nullptr);
            ++counter;
            lock->release(nullptr);
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(60000, counter);
    syncClose(lock, nullptr);
}

// Holders that keep the lock far longer than a waiter spins push the waiters to
// sleep on it: each must be woken when it is given back, and the lock still
// lets one thread in at a time.
TEST_F(Sync, WaitersThatSleepAreWokenInTurn)
{
    iSync* mutex = syncOpen(namedRecord("sleepers"), nullptr);
    ASSERT_NE(nullptr, mutex);
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto work = [&] {
        for (int i = 0; i < 50; ++i) {
            mutex->wait(-1, nullptr);
            if (inside.fetch_add(1) != 0) overlapped = true;
            ++counter;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            inside.fetch_sub(1);
            mutex->release(nullptr);
        }
    };
    std::thread t1(work), t2(work), t3(work), t4(work);
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_EQ(200, counter);
    EXPECT_FALSE(overlapped);

    // A timed waiter that sleeps gets the lock when it is given back in time,
    // without a warning, and at once rather than at its time limit.
    mutex->wait(-1, nullptr);
    i32 status = 0;
    std::chrono::steady_clock::duration waited{};
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        mutex->wait(10000, &status);
        waited = std::chrono::steady_clock::now() - start;
        mutex->release(nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    mutex->release(nullptr);
    waiter.join();
    EXPECT_EQ(0, status);
    EXPECT_LT(waited, std::chrono::seconds(5));
    syncClose(mutex, nullptr);
}

TEST_F(Sync, TimedWaitOnAHeldLockReturnsTheTimeoutWarning)
{
    iSync* lock = syncOpen(lockRecord(), nullptr);
    ASSERT_NE(nullptr, lock);
    lock->wait(-1, nullptr);
    const struct {
        i32 before, after;
        i64 timeout;
    } cases[] = {{0, 50401, 20}, {0, 50401, 0}, {-7, -7, 10}};
    for (const auto& c : cases) {
        i32 status = c.before;
        std::thread other([&] { lock->wait(c.timeout, &status); });
        other.join();
        EXPECT_EQ(c.after, status) << c.timeout;
    }
    lock->release(nullptr);

    // Once free, a timed wait takes it without a warning.
    i32 status = 0;
    std::thread other([&] {
        lock->wait(20, &status);
        lock->release(&status);
    });
    other.join();
    EXPECT_EQ(0, status);
    syncClose(lock, nullptr);
}

TEST_F(Sync, NamedMutexIsSharedByNameAndCounted)
{
    char name[32] = "trace mutex";
    iSync* a = syncOpen(namedRecord(name), nullptr);
    ASSERT_NE(nullptr, a);
    // The name is compared by its text, and was copied.
    std::strcpy(name, "something else");
    char again[] = "trace mutex";
    iSync* b = syncOpen(namedRecord(again), nullptr);
    EXPECT_EQ(a, b);
    iSync* other = syncOpen(namedRecord("other mutex"), nullptr);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(a, other);
    EXPECT_EQ(static_cast<u32>(iSync::kKindNamedMutex), a->getKind());

    // Closing one of two opens keeps the object alive for the other.
    syncClose(a, nullptr);
    i32 status = 0;
    b->wait(-1, &status);
    EXPECT_TRUE(other->tryWait(&status));  // a mutex of another name
    other->release(&status);
    b->release(&status);
    EXPECT_EQ(0, status);
    syncClose(b, nullptr);
    syncClose(other, nullptr);
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

// A fork while another thread is inside the registry of shared objects waits
// for it; the child opens and closes shared objects at once, and finds the one
// the parent had opened before.
TEST_F(Sync, AForkWaitsForTheRegistryAndTheChildOpensAtOnce)
{
    iSync* before = syncOpen(namedRecord("before the fork"), nullptr);
    ASSERT_NE(nullptr, before);
    setSyncRegistryHookForTesting(talvenpTest::tHold::holdHere);
    iSync* opened = nullptr;
    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [&] { opened = syncOpen(namedRecord("opened during the fork"), nullptr); },
        [] {
            iSync* again = syncOpen(namedRecord("before the fork"), nullptr);
            iSync* other = syncOpen(namedRecord("in the child"), nullptr);
            const bool right = again != nullptr && other != nullptr && again->tryWait(nullptr);
            if (right) again->release(nullptr);
            syncClose(other, nullptr);
            syncClose(again, nullptr);
            return right ? 0 : 1;
        });
    setSyncRegistryHookForTesting(nullptr);
    EXPECT_EQ(0, code) << "(" << talvenpTest::kChildHung << ": the child hung)";
    EXPECT_NE(nullptr, opened);
    syncClose(opened, nullptr);
    syncClose(before, nullptr);
}

TEST_F(Sync, KernelMutexIsSharedByToken)
{
    iSync* a = syncOpen(kernelRecord(11, 22), nullptr);
    iSync* b = syncOpen(kernelRecord(11, 22), nullptr);
    iSync* c = syncOpen(kernelRecord(11, 23), nullptr);
    iSync* d = syncOpen(kernelRecord(12, 22), nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    EXPECT_EQ(static_cast<u32>(iSync::kKindKernelMutex), a->getKind());
    // A named mutex with no name is not the kernel mutex.
    iSync* named = syncOpen(namedRecord(nullptr), nullptr);
    EXPECT_NE(a, named);
    for (iSync* s : {a, b, c, d, named}) syncClose(s, nullptr);
}

TEST_F(Sync, FailuresGiveNoObjectAndAnError)
{
    const struct {
        const char* title;
        iSync::tParam record;
        u64 failSync, failMemory;
        i32 expected;
    } cases[] = {
        {"injected open failure", lockRecord(), 1, 0, -50400},
        {"no memory for a lock", lockRecord(), 0, 1, -50352},
        {"no memory for a named mutex", namedRecord("n"), 0, 1, -50352},
        {"no memory for its name", namedRecord("n"), 0, 2, -50352},
        {"no memory for a kernel mutex", kernelRecord(1, 2), 0, 1, -50352},
        {"a record of another type", iSync::tParam{{2, 4, 0x100000, 0, 0, 0}}, 0, 0, -50400},
        {"an unknown kind", iSync::tParam{{1, 0, 7, 0, 0, 0}}, 0, 0, -50400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        tSyncFaultInjection::failNth(c.failSync);
        tMemFaultInjection::failNth(c.failMemory);
        i32 status = 0;
        EXPECT_EQ(nullptr, syncOpen(c.record, &status));
        EXPECT_EQ(c.expected, status);
        tMemFaultInjection::reset();
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
        // The next open succeeds, and a failed named open left nothing behind.
        iSync* s = syncOpen(c.record, nullptr);
        if (c.expected != -50400 || c.failSync != 0) {
            ASSERT_NE(nullptr, s);
            EXPECT_TRUE(s->tryWait(nullptr));
            s->release(nullptr);
        }
        syncClose(s, nullptr);
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    }
    // failNth counts from now.
    tSyncFaultInjection::failNth(2);
    iSync* first = syncOpen(lockRecord(), nullptr);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, syncOpen(lockRecord(), nullptr));
    iSync* third = syncOpen(lockRecord(), nullptr);
    EXPECT_NE(nullptr, third);
    syncClose(first, nullptr);
    syncClose(third, nullptr);
}

// A signal handler that waits for an object its own thread holds would wait
// for ever: the holder cannot give it back before the handler returns. The wait
// fails at once instead, with every kind of object and every timeout, and the
// object stays the holder's until it gives it back.
std::atomic<iSync*> gHandlersObject{nullptr};
std::atomic<i64> gHandlersTimeout{-1};
std::atomic<i32> gHandlersStatus{0};

void waitInHandler(int)
{
    i32 status = 0;
    gHandlersObject.load()->wait(gHandlersTimeout.load(), &status);
    gHandlersStatus = status;
}

TEST_F(Sync, AWaitByTheHoldersOwnSignalHandlerFailsAtOnce)
{
    const iSync::tParam records[] = {lockRecord(), namedRecord("held by its own thread"), kernelRecord(11, 12)};
    for (const iSync::tParam& record : records) {
        for (const i64 timeout : {i64{-1}, i64{5000}}) {
            SCOPED_TRACE(std::to_string(record.word[2]) + ", timeout " + std::to_string(timeout));
            const int result = talvenpTest::exitCodeOfChild(
                [&] {
                    iSync* sync = syncOpen(record, nullptr);
                    if (sync == nullptr) return 10;
                    gHandlersObject = sync;
                    gHandlersTimeout = timeout;
                    std::signal(SIGUSR1, waitInHandler);
                    sync->wait(-1, nullptr);
                    const auto start = std::chrono::steady_clock::now();
                    raise(SIGUSR1);
                    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) return 11;
                    if (gHandlersStatus.load() != kPalStatusSyncFailed) return 12;
                    // Still held: by this thread, for another thread and for a handler alike.
                    bool otherTook = true;
                    std::thread other([&] { otherTook = sync->tryWait(nullptr); });
                    other.join();
                    if (otherTook || sync->tryWait(nullptr)) return 13;
                    sync->release(nullptr);
                    // Free again: the handler takes it as any waiter.
                    raise(SIGUSR1);
                    if (gHandlersStatus.load() != 0) return 14;
                    sync->release(nullptr);
                    syncClose(sync, nullptr);
                    return 0;
                },
                std::chrono::seconds(10));
            EXPECT_EQ(0, result) << "(" << talvenpTest::kChildHung << ": the handler waited for its own thread)";
        }
    }
}

}  // namespace
