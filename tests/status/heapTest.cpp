/*
 * Checks how the status heap cuts, joins and refuses blocks, and how it behaves when full, when
 * built without an area or lock, and under several threads. The fixture gives its tests a fresh
 * heap of 2048 blocks of 8 bytes. Typically a test acts on the heap, compares snapshots of four
 * counters and gives everything back, which must leave one free region of 2048 blocks. The
 * construction tests use fault injection, which is shared state, so they arm it just before one
 * call and reset it right after.
 */
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "status/statusHeapInternal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

struct tCounters {
    u32 freeBlocks, usedBlocks, allocations, freeRegions;
    bool operator==(const tCounters& o) const
    {
        return freeBlocks == o.freeBlocks && usedBlocks == o.usedBlocks && allocations == o.allocations &&
               freeRegions == o.freeRegions;
    }
};

// The counters are fetched by separate calls, so the snapshot is coherent only while no other
// thread uses the heap.
tCounters countersOf(const tStatus2Heap& heap)
{
    return {heap.getFreeBlocks(), heap.getUsedBlocks(), heap.getAllocations(), heap.getFreeRegions()};
}

// Lets gtest print both snapshots when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of tCounters.
std::ostream& operator<<(std::ostream& out, const tCounters& c)
{
    return out << "free " << c.freeBlocks << " used " << c.usedBlocks << " allocations " << c.allocations << " regions "
               << c.freeRegions;
}

const auto* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

class StatusHeap : public ::testing::Test {
protected:
    // Declared before the heap because members are initialised in this order: the heap's
    // constructor reports into it, and a later initialiser would overwrite an error with 0.
    i32 construction = 0;
    tStatus2Heap heap{tStatus2Heap::kLibraryHeapSize, &construction};
};

}  // namespace

TEST_F(StatusHeap, FreshHeapIsOneRegionOfAllBlocks)
{
    EXPECT_EQ(0, construction);
    EXPECT_EQ(16384u, heap.getHeapSize());
    EXPECT_EQ(8u, heap.getBlockSize());
    EXPECT_EQ(2048u, heap.getTotalBlocks());
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
    EXPECT_EQ(2048u, heap.getLargestFreeRegion());
    EXPECT_TRUE(heap.isConsistent());

    i32 status = 0;
    tStatus2Heap odd(20, &status);  // rounded down to 16 bytes
    EXPECT_EQ(16u, odd.getHeapSize());
    EXPECT_EQ(2u, odd.getTotalBlocks());
}

TEST_F(StatusHeap, BlocksAreCutFromTheEndOfTheRegion)
{
    i32 status = 0;
    void* block = heap.allocateMemoryBlock(188, status);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, status);
    // 188 / 8 rounds up to 24, and the header makes 25 units, leaving 2048 - 25 = 2023. The free
    // rest keeps its start, so the header lies 2023 units after the first block.
    EXPECT_EQ((tCounters{2023, 25, 1, 1}), countersOf(heap));
    EXPECT_EQ(bytes(heap.getFirstBlock()) + 2023 * 8, bytes(block) - 8);  // its header
    EXPECT_EQ(0u, (bytes(block) - bytes(heap.getFirstBlock())) % 8);

    // Units: size / 8 rounded up, plus the header.
    const std::pair<std::size_t, u32> sizes[] = {{0, 1}, {1, 2}, {8, 2}, {9, 3}, {16, 3}, {17, 4}};
    for (const auto& [size, units] : sizes) {
        const u32 used = heap.getUsedBlocks();
        void* p = heap.allocateMemoryBlock(size, status);
        ASSERT_NE(nullptr, p) << size;
        EXPECT_EQ(units, heap.getUsedBlocks() - used) << size;
        heap.releaseMemoryBlock(p, status);
        EXPECT_EQ(0, status) << size;
    }
    heap.releaseMemoryBlock(block, status);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
}

// The blocks take 25 units each and lie in falling order: third, second, first at the very end.
// Releasing the first makes a region of its own, since the second still separates it from the big
// one; the third extends the big region; the second closes the gap and joins both sides.
TEST_F(StatusHeap, ReleasedBlocksJoinTheirNeighbours)
{
    i32 status = 0;
    void* first = heap.allocateMemoryBlock(188, status);
    void* second = heap.allocateMemoryBlock(188, status);
    void* third = heap.allocateMemoryBlock(188, status);
    ASSERT_EQ(0, status);
    EXPECT_EQ((tCounters{2048 - 75, 75, 3, 1}), countersOf(heap));

    heap.releaseMemoryBlock(first, status);
    EXPECT_EQ(2u, heap.getFreeRegions());
    heap.releaseMemoryBlock(third, status);
    EXPECT_EQ(2u, heap.getFreeRegions());  // joined the big region before it
    EXPECT_TRUE(heap.isConsistent());
    heap.releaseMemoryBlock(second, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
    EXPECT_EQ(2048u, heap.getLargestFreeRegion());
    EXPECT_TRUE(heap.isConsistent());
}

TEST_F(StatusHeap, InvalidReleasesAreRejectedAndChangeNothing)
{
    i32 status = 0;
    auto* big = static_cast<unsigned char*>(heap.allocateMemoryBlock(100, status));
    void* small = heap.allocateMemoryBlock(8, status);
    void* zero = heap.allocateMemoryBlock(0, status);
    heap.releaseMemoryBlock(small, status);
    ASSERT_EQ(0, status);
    const tCounters before = countersOf(heap);
    const unsigned char* area = bytes(heap.getFirstBlock()) - 8;
    unsigned char outside[16] = {};

    // The header is expected 8 bytes before the pointer, so area + 8 would take the list head for
    // a block, and the entry with 2049 would put the header one unit after the last.
    void* const invalid[] = {
        nullptr,
        small,                                            // already free
        big + 4,                                          // not on a block boundary
        big + 8,                                          // on a boundary, inside the block
        big + 64,                                         // deeper inside
        const_cast<unsigned char*>(area + 4),             // inside the list head
        const_cast<unsigned char*>(area + 8),             // the first block's header itself
        const_cast<unsigned char*>(area + 8 + 2049 * 8),  // past the last block
        outside + 8,
    };
    for (void* block : invalid) {
        for (i32 entry : {0, 4, -3}) {
            status = entry;
            heap.releaseMemoryBlock(block, status);
            // An error already in the status is kept; success and warnings are replaced.
            EXPECT_EQ(entry < 0 ? entry : kStatusInvalidHeapBlock, status) << static_cast<void*>(block);
            EXPECT_EQ(before, countersOf(heap)) << static_cast<void*>(block);
        }
    }
    EXPECT_TRUE(heap.isConsistent());

    // A block of size 0 at the very end of the area can be given back.
    status = 0;
    heap.releaseMemoryBlock(zero, status);
    heap.releaseMemoryBlock(big, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
}

// A block whose header the caller overwrote (a write before its start) so that
// it reaches into the free region after it is refused, not joined over that
// region's blocks.
TEST_F(StatusHeap, BlockWhoseHeaderWasOverwrittenIsRejected)
{
    i32 status = 0;
    void* first = heap.allocateMemoryBlock(188, status);
    void* second = heap.allocateMemoryBlock(188, status);
    auto* third = static_cast<unsigned char*>(heap.allocateMemoryBlock(188, status));
    heap.releaseMemoryBlock(second, status);  // the free region just after the third block
    ASSERT_EQ(0, status);
    const tCounters before = countersOf(heap);

    u32 size = 0;
    // The count takes the last four bytes of the 8-byte header. This block has 25 units, so 26
    // reaches one unit into the free region that the second block left.
    std::memcpy(&size, third - 4, sizeof size);  // the header's block count
    const u32 overwritten = size + 1;
    std::memcpy(third - 4, &overwritten, sizeof overwritten);
    heap.releaseMemoryBlock(third, status);
    EXPECT_EQ(kStatusInvalidHeapBlock, status);
    EXPECT_EQ(before, countersOf(heap));

    // The refused block is still allocated; with its true count restored it can be released
    // normally.
    std::memcpy(third - 4, &size, sizeof size);
    status = 0;
    heap.releaseMemoryBlock(third, status);
    heap.releaseMemoryBlock(first, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
    EXPECT_TRUE(heap.isConsistent());
}

TEST_F(StatusHeap, FullHeapAndHugeSizesFailWithOutOfMemory)
{
    i32 status = 0;
    // 16377 bytes need 2048 units and a header, one unit too many; 16376 need 2047 and a header,
    // which fits exactly.
    EXPECT_EQ(nullptr, heap.allocateMemoryBlock(16377, status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    // Sizes that would overflow a careless unit count. With 64-bit sizes, adding 7 to -1 wraps to
    // 6 and would give a block of one unit; -8 needs 2 to the power of 61 units, whose low 32 bits
    // are 0.
    for (std::size_t size : {std::size_t{0xFFFFFFFFu}, static_cast<std::size_t>(-1), static_cast<std::size_t>(-8)}) {
        status = 0;
        EXPECT_EQ(nullptr, heap.allocateMemoryBlock(size, status)) << size;
        EXPECT_EQ(kStatusOutOfMemory, status);
    }
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));

    status = 0;
    void* all = heap.allocateMemoryBlock(16376, status);
    ASSERT_NE(nullptr, all);
    EXPECT_EQ((tCounters{0, 2048, 1, 0}), countersOf(heap));  // only the list head is left
    // Even size 0 needs a unit for its header, and none is left.
    EXPECT_EQ(nullptr, heap.allocateMemoryBlock(0, status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    status = 0;
    heap.releaseMemoryBlock(all, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
}

// A negative status on entry stops the allocation and is kept; a positive one is a warning, which
// neither stops it nor is cleared.
TEST_F(StatusHeap, StatusWithAnErrorAllocatesNothing)
{
    for (i32 entry : {-1, -50352}) {
        i32 status = entry;
        EXPECT_EQ(nullptr, heap.allocateMemoryBlock(16, status));
        EXPECT_EQ(entry, status);
    }
    i32 warning = 3;
    void* block = heap.allocateMemoryBlock(16, warning);
    EXPECT_NE(nullptr, block);
    EXPECT_EQ(3, warning);
    heap.releaseMemoryBlock(block, warning);
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
}

// A missing area leaves the status at 0, a missing lock makes it negative. Either way the heap
// object can still be called and answers an allocation with out of memory.
TEST(StatusHeapConstruction, HeapWithoutAreaOrLockHoldsNothing)
{
    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    {
        i32 status = 0;
        tMemFaultInjection::failNth(1);
        tStatus2Heap noArea(4096, &status);
        tMemFaultInjection::reset();
        EXPECT_EQ(0, status);
        EXPECT_EQ((tCounters{0, 0, 0, 0}), countersOf(noArea));
        EXPECT_EQ(nullptr, noArea.getFirstBlock());
        EXPECT_EQ(nullptr, noArea.allocateMemoryBlock(8, status));
        EXPECT_EQ(kStatusOutOfMemory, status);

        status = 0;
        tSyncFaultInjection::failNth(1);
        tStatus2Heap noLock(4096, &status);
        tSyncFaultInjection::reset();
        EXPECT_LT(status, 0);
        EXPECT_EQ(0u, noLock.getFreeBlocks());
        status = 0;
        EXPECT_EQ(nullptr, noLock.allocateMemoryBlock(8, status));
        EXPECT_EQ(kStatusOutOfMemory, status);
        EXPECT_TRUE(noLock.isConsistent());
    }
    // Counted after the inner scope, when both heaps are destroyed, so an area left behind by
    // either would show.
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());
}

TEST(StatusHeapConstruction, LibraryHeapIsCreatedOnceAndDestroyed)
{
    // The process's own heap is set aside, so that creating and destroying here cannot touch it,
    // and put back at the end.
    tStatus2Heap* saved = exchangeLibraryHeapForTesting(nullptr);
    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    i32 status = 0;
    EXPECT_EQ(nullptr, tStatus2Heap::getHeap(status));

    status = -4;
    createLibraryHeap(status);
    EXPECT_EQ(nullptr, tStatus2Heap::getHeap(status));

    status = 0;
    createLibraryHeap(status);
    tStatus2Heap* heap = tStatus2Heap::getHeap(status);
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(0, status);
    EXPECT_EQ(2048u, heap->getFreeBlocks());
    // With a heap already there, creating keeps it, as the unchanged pointer shows.
    createLibraryHeap(status);
    EXPECT_EQ(heap, tStatus2Heap::getHeap(status));
    destroyLibraryHeap();
    EXPECT_EQ(nullptr, tStatus2Heap::getHeap(status));
    destroyLibraryHeap();

    // The heap object cannot be had, or its lock cannot be opened: the error
    // reaches the loader's status and no heap exists.
    tMemFaultInjection::failNth(1);
    createLibraryHeap(status);
    tMemFaultInjection::reset();
    EXPECT_EQ(kStatusOutOfMemory, status);
    EXPECT_EQ(nullptr, tStatus2Heap::getHeap(status));
    status = 0;
    tSyncFaultInjection::failNth(1);
    createLibraryHeap(status);
    tSyncFaultInjection::reset();
    EXPECT_LT(status, 0);
    EXPECT_EQ(nullptr, tStatus2Heap::getHeap(status));
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());

    exchangeLibraryHeapForTesting(saved);
}

// Nothing here creates the heap. The total is checked and not the free count, because statuses
// elsewhere in the process can hold blocks of it.
TEST(StatusHeapConstruction, ModuleLoadCreatedTheLibraryHeap)
{
    i32 status = 0;
    const tStatus2Heap* heap = tStatus2Heap::getHeap(status);
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(2048u, heap->getTotalBlocks());
}

// Four threads holding up to 24 blocks of at most 199 bytes, or 26 units, can ask for 96 * 26 =
// 2496 units, more than the 2048 there are. Out of memory is therefore no failure here.
TEST_F(StatusHeap, ThreadsAllocatingAndReleasingLoseNoBlock)
{
    constexpr int kThreads = 4;
    constexpr int kMaxOperations = 200000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::atomic<int> failures{0};
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(1234 + t));
            std::vector<std::pair<unsigned char*, unsigned char>> held;
            for (int i = 0; i < kMaxOperations && std::chrono::steady_clock::now() < deadline; ++i) {
                i32 status = 0;
                if (held.size() < 24 && (held.empty() || random() % 3 != 0)) {
                    const std::size_t size = random() % 200;
                    auto* block = static_cast<unsigned char*>(heap.allocateMemoryBlock(size, status));
                    if (block == nullptr) {
                        if (status != kStatusOutOfMemory) ++failures;
                        continue;
                    }
                    // Fill the block with a mark of its owner, checked on release.
                    const auto mark = static_cast<unsigned char>(t * 50 + i % 50);
                    // Each thread's marks lie in a range of 50 of its own, together 0 to 199, so
                    // they fit a byte and tell the owners apart.
                    for (std::size_t k = 0; k < size; ++k) block[k] = mark;
                    held.emplace_back(block, static_cast<unsigned char>(size));
                } else {
                    const std::size_t index = random() % held.size();
                    // Copies, so block and size stay valid when the last entry is moved over this
                    // one.
                    auto [block, size] = held[index];
                    for (std::size_t k = 1; k < size; ++k)
                        if (block[k] != block[0]) ++corrupted;
                    held[index] = held.back();
                    held.pop_back();
                    heap.releaseMemoryBlock(block, status);
                    if (status != 0) ++failures;
                }
            }
            // Each thread gives back what it still holds; otherwise the counters below could not
            // match a fresh heap.
            for (auto [block, size] : held) {
                i32 status = 0;
                heap.releaseMemoryBlock(block, status);
                if (status != 0) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, corrupted.load());
    EXPECT_EQ((tCounters{2048, 0, 0, 1}), countersOf(heap));
    EXPECT_EQ(2048u, heap.getLargestFreeRegion());
    EXPECT_TRUE(heap.isConsistent());
}
