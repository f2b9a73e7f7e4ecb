// A status recorded by a signal handler that interrupted a heap operation of its
// own thread: the handler must not wait for the heap's lock, which the thread it
// interrupted holds and cannot give back before the handler returns. The
// allocation fails as on a full heap (the status keeps its code without an
// origin, or becomes -50352), and the program goes on. Each case runs in a child
// process that the test ends when it has not finished within a generous time.
#include <gtest/gtest.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Heap.h>

#include "status/statusHeapInternal.h"
#include "support/childProcess.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

constexpr char kComponent[] = "talvenp";
constexpr char kFile[] = "tests/status/heapSignalTest.cpp";

// What the handler found: the code of the status it recorded and whether it
// got an origin.
std::atomic<i32> gHandlerCode{1};
std::atomic<bool> gHandlerHasOrigin{false};
std::atomic<bool> gHookArmed{false};
i32 gIgnored = 0;

void recordInHandler(int)
{
    tStatus2 status;
    status.setCode(5, kComponent, kFile, __LINE__);  // a warning: -50352 when no record can be had
    gHandlerCode = status.getCode();
    gHandlerHasOrigin = status.getImplementation() != nullptr;
}

// Runs inside the heap's critical section: the signal is handled before
// pthread_kill returns, so the handler runs while this thread holds the lock.
void signalOnce()
{
    if (gHookArmed.exchange(false)) pthread_kill(pthread_self(), SIGUSR1);
}

enum class tInterrupted { kAllocation, kRelease };

// In a child: interrupts one allocation or release, then checks that the heap
// is whole and that a handler outside a heap operation records normally.
// Exit codes: 0 as expected, else the first check that failed.
int interruptHeapOperation(tInterrupted which)
{
    std::signal(SIGUSR1, recordInHandler);
    if (tStatus2Heap::getHeap(gIgnored) == nullptr) return 20;
    const u32 freeBefore = tStatus2Heap::getHeap(gIgnored)->getFreeBlocks();

    tStatus2 status;
    if (which == tInterrupted::kRelease) status.setCode(-7, kComponent, kFile, __LINE__);
    setHeapCriticalSectionHookForTesting(signalOnce);
    gHookArmed = true;
    if (which == tInterrupted::kAllocation)
        status.setCode(-7, kComponent, kFile, __LINE__);
    else
        status.clearCode();
    setHeapCriticalSectionHookForTesting(nullptr);
    if (gHookArmed.load()) return 21;  // the hook never ran

    // The handler ran inside the operation: its record could not be had.
    if (gHandlerCode.load() != kStatusOutOfMemory || gHandlerHasOrigin.load()) return 22;
    // The interrupted operation itself finished.
    if (which == tInterrupted::kAllocation && (status.getCode() != -7 || status.getImplementation() == nullptr))
        return 23;
    status.clearCode();
    tStatus2Heap* heap = tStatus2Heap::getHeap(gIgnored);
    if (!heap->isConsistent() || heap->getFreeBlocks() != freeBefore) return 24;

    // Outside a heap operation the handler records with its origin.
    pthread_kill(pthread_self(), SIGUSR1);
    if (gHandlerCode.load() != 5 || !gHandlerHasOrigin.load()) return 25;
    return 0;
}

}  // namespace

TEST(StatusHeapSignal, AHandlerInsideAnAllocationGetsNoRecordAndTheProgramGoesOn)
{
    EXPECT_EQ(0, talvenpTest::exitCodeOfChild([] { return interruptHeapOperation(tInterrupted::kAllocation); }));
}

TEST(StatusHeapSignal, AHandlerInsideAReleaseGetsNoRecordAndTheProgramGoesOn)
{
    EXPECT_EQ(0, talvenpTest::exitCodeOfChild([] { return interruptHeapOperation(tInterrupted::kRelease); }));
}

TEST(StatusHeapSignal, TheHolderOfTheLockIsRefusedAtOnceByEveryOperation)
{
    // The handler's view, shown directly: operations asked for by the thread
    // that is inside a heap operation fail without waiting and change nothing.
    i32 construction = 0;
    static tStatus2Heap* heap = nullptr;
    tStatus2Heap local(tStatus2Heap::kLibraryHeapSize, &construction);
    ASSERT_EQ(0, construction);
    heap = &local;
    i32 first = 0;
    void* kept = heap->allocateMemoryBlock(240, first);
    ASSERT_NE(nullptr, kept);

    static i32 allocation = 0;
    static i32 release = 0;
    static void* block = nullptr;
    static void* keptBlock = nullptr;
    static bool consistent = true;
    static u32 largest = 1;
    keptBlock = kept;
    setHeapCriticalSectionHookForTesting([] {
        setHeapCriticalSectionHookForTesting(nullptr);
        block = heap->allocateMemoryBlock(240, allocation);
        heap->releaseMemoryBlock(keptBlock, release);
        consistent = heap->isConsistent();
        largest = heap->getLargestFreeRegion();
    });
    i32 status = 0;
    void* other = heap->allocateMemoryBlock(16, status);
    setHeapCriticalSectionHookForTesting(nullptr);
    EXPECT_EQ(0, status);
    EXPECT_NE(nullptr, other);
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(kStatusOutOfMemory, allocation);
    EXPECT_EQ(kPalStatusSyncFailed, release);
    EXPECT_FALSE(consistent);  // cannot be checked from inside
    EXPECT_EQ(0u, largest);
    EXPECT_EQ(2u, heap->getAllocations());  // the refused release changed nothing
    heap->releaseMemoryBlock(other, status);
    heap->releaseMemoryBlock(kept, status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(heap->isConsistent());
    EXPECT_EQ(heap->getTotalBlocks(), heap->getFreeBlocks());
}
