// A process forked while another thread is inside the library's heap or its
// symboliser: the fork waits for that thread, so that the child begins with
// whole state and free locks, and records and renders statuses at once (a
// child that began with the lock of a thread it does not have would wait for
// ever). The test ends whatever has not finished within a generous time. And
// a process that ends while its threads still use the library.
#include <gtest/gtest.h>
#include <qzpal/callstack.h>
#include <qzpal/debug.h>
#include <talvenp/callStack.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Heap.h>
#include <talvenp/tTrace.h>

#include "callstack/symbolise.h"
#include "status/statusHeapInternal.h"
#include "support/childProcess.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;
using namespace std::chrono_literals;
using talvenpTest::exitCodeOfChild;

namespace {

// ThreadSanitizer's runtime starts no thread in the child of a process that
// had threads, and qemu-user (s390x) fails an assertion of its own there.
#if defined(__SANITIZE_THREAD__) || defined(TALVENP_TEST_EMULATOR)
constexpr bool kThreadsInForkedChild = false;
#else
constexpr bool kThreadsInForkedChild = true;
#endif

constexpr char kComponent[] = "talvenp";
constexpr char kFile[] = "tests/status/forkTest.cpp";

// In the forked child: records and releases statuses, on this thread and then
// on two threads at once; 0 when all had their records and the heap is whole.
int recordInForkedChild()
{
    i32 ignored = 0;
    tStatus2Heap* heap = tStatus2Heap::getHeap(ignored);
    if (heap == nullptr) return 30;
    const u32 freeBefore = heap->getFreeBlocks();
    {
        tStatus2 status;
        status.setCode(-3, kComponent, kFile, __LINE__);
        if (status.getImplementation() == nullptr) return 31;
    }
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < (kThreadsInForkedChild ? 2 : 0); ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                tStatus2 status;
                status.setCode(-4, kComponent, kFile, __LINE__);
                if (status.getImplementation() == nullptr) ++missing;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (missing.load() != 0) return 32;
    return heap->isConsistent() && heap->getFreeBlocks() == freeBefore ? 0 : 33;
}

// Another thread enters a heap operation and stays; this thread forks while it
// is inside, and lets it leave a little later. The exit code of the forked
// child, or 40 and up when this process itself went wrong.
int forkWhileAnotherThreadIsInside()
{
    setHeapCriticalSectionHookForTesting(talvenpTest::tHold::holdHere);
    // A bare block, so that the thread does nothing else around the fork.
    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [] {
            i32 status = 0;
            tStatus2Heap* heap = tStatus2Heap::getHeap(status);
            if (void* block = heap != nullptr ? heap->allocateMemoryBlock(240, status) : nullptr)
                heap->releaseMemoryBlock(block, status);
        },
        recordInForkedChild, std::chrono::seconds(10));
    setHeapCriticalSectionHookForTesting(nullptr);
    i32 ignored = 0;
    tStatus2Heap* heap = tStatus2Heap::getHeap(ignored);
    if (heap == nullptr || !heap->isConsistent()) return 40;
    return code == talvenpTest::kChildHung ? 41 : code == talvenpTest::kChildSignalled ? 42 : code;
}

}  // namespace

TEST(StatusHeapFork, AForkWaitsForTheHeapOperationUnderWayAndTheChildRecordsAtOnce)
{
    // In a child process of its own, which forks again.
    EXPECT_EQ(0, exitCodeOfChild(forkWhileAnotherThreadIsInside, std::chrono::seconds(30)));
}

namespace {

std::string rendered(const tStatus2& status)
{
    std::vector<char> text(16384);
    renderCallStack(status, text.data(), static_cast<u32>(text.size()));
    return text.data();
}

}  // namespace

// The symboliser holds its lock while it reads debug information, which may
// take long: a fork waits for the lookup, and the child renders at once.
TEST(SymboliserFork, AForkWaitsForTheSymbolLookupUnderWayAndTheChildRendersAtOnce)
{
    if (!nCallStack::symbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    status.setCode(-5, kComponent, kFile, __LINE__);
    const std::string expected = rendered(status);
    ASSERT_NE(expected.find("AForkWaitsForTheSymbolLookupUnderWay"), std::string::npos) << expected;

    nCallStack::setSymboliserHookForTesting(talvenpTest::tHold::holdHere);
    std::string inThread;
    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld([&] { inThread = rendered(status); },
                                                                 [&] { return rendered(status) == expected ? 0 : 1; });
    nCallStack::setSymboliserHookForTesting(nullptr);
    EXPECT_EQ(0, code) << "(" << talvenpTest::kChildHung << ": the child hung)";
    EXPECT_EQ(expected, inThread);
}

// A program that ends while its threads still record codes and trace (it
// returns from main, or calls exit, without joining them): the library's
// detach runs at exit while they go on, and must leave them the heap, the
// trace filter and the mutex. Each round is a child process that exits so.
TEST(ProcessEnd, ThreadsThatStillRecordAndTraceAtExitDoNotCrashIt)
{
    if (!kThreadsInForkedChild) GTEST_SKIP() << "no threads in a forked child here";
    if (!palCodeStaysLoaded(reinterpret_cast<const void*>(&renderCallStack)))
        GTEST_SKIP() << "the platform layer cannot tell code that stays loaded here";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the threads use the library's static objects after their destruction";
#endif
    for (int round = 0; round < 40; ++round) {
        const int code = exitCodeOfChild([] {
            palSetDebugOutputSink([](void*, const char*, std::size_t) {}, nullptr);
            tTrace::getInstance().enableMutex();
            for (int t = 0; t < 3; ++t)
                std::thread([t] {
                    for (u32 i = 0;; ++i) {
                        tStatus2 status;
                        status.setCode(-5, kComponent, kFile, __LINE__);
                        const tStatus2 copy(status);
                        tTrace::getInstance().putPrefix(kComponent, tSSVersion(), 100, kFile, __LINE__).put(i).endl();
                        if (t == 0) std::this_thread::yield();
                    }
                }).detach();
            std::this_thread::sleep_for(5ms);
            std::exit(0);
            return 1;
        });
        ASSERT_EQ(0, code) << "round " << round << " (" << talvenpTest::kChildSignalled << ": killed by a signal)";
    }
}
