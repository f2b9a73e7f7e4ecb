// The heap's lock under contention. The lock is a word taken by one
// compare-and-exchange; a thread that finds it taken queues behind the one
// waiter that spins (sleeping meanwhile), spins in its turn and at last yields
// the processor. With more threads than processors every one of
// these paths is taken, and every block must stay whole and every counter exact.
#include <gtest/gtest.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace nTALVEN100;

TEST(StatusHeapLock, MoreThreadsThanProcessorsLoseNothing)
{
    i32 construction = 0;
    tStatus2Heap heap(tStatus2Heap::kLibraryHeapSize, &construction);
    ASSERT_EQ(0, construction);

    const unsigned threadCount = std::max(4u, 2 * std::thread::hardware_concurrency());
    constexpr int kRounds = 5000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<bool> start{false};
    std::atomic<int> failures{0};
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            while (!start.load()) std::this_thread::yield();
            unsigned char mark[40];
            std::memset(mark, static_cast<int>(t + 1), sizeof mark);
            for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
                // Two blocks at a time, given back in turn, so that releases
                // join free neighbours while other threads cut new blocks.
                i32 status = 0;
                void* first = heap.allocateMemoryBlock(sizeof mark, status);
                void* second = heap.allocateMemoryBlock(1 + static_cast<std::size_t>(round % 30), status);
                if (first == nullptr || second == nullptr || status != 0) {
                    ++failures;
                    heap.releaseMemoryBlock(first, status);
                    heap.releaseMemoryBlock(second, status);
                    continue;
                }
                std::memcpy(first, mark, sizeof mark);
                if (round % 64 == 0) std::this_thread::yield();
                if (std::memcmp(first, mark, sizeof mark) != 0) ++corrupted;
                heap.releaseMemoryBlock(round % 2 == 0 ? first : second, status);
                heap.releaseMemoryBlock(round % 2 == 0 ? second : first, status);
                if (status != 0) ++failures;
            }
        });
    }
    start = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, corrupted.load());
    EXPECT_EQ(2048u, heap.getFreeBlocks());
    EXPECT_EQ(0u, heap.getUsedBlocks());
    EXPECT_EQ(0u, heap.getAllocations());
    EXPECT_EQ(1u, heap.getFreeRegions());
    EXPECT_TRUE(heap.isConsistent());
}
