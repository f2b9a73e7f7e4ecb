// The heap against a plain model of its documented algorithm: a first-fit walk
// of the circular, address-ordered list of free regions from the roving search
// start, blocks cut from the end of the region found, releases joined with both
// neighbours. Long random runs of allocations and releases of mixed sizes must
// give the same block addresses, the same counters and the same failures, so
// that whatever the heap does to find a region faster, it finds the same one.
#include <gtest/gtest.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

using namespace nTALVEN100;

namespace {

class tListModel {
public:
    explicit tListModel(u32 totalBlocks) : _total(totalBlocks) { _free = {{0, 0}, {1, totalBlocks}}; }

    // The offset of the new block's header in blocks from the area start, or 0.
    u32 allocate(std::size_t size)
    {
        const u64 units = u64{size} / 8 + (size % 8 != 0 ? 1 : 0) + 1;
        if (units > _total) return 0;
        const u32 needed = static_cast<u32>(units);
        u32 previous = _searchStart;
        u32 candidate = _next(previous);
        while (_free[candidate] < needed) {
            if (candidate == _searchStart) return 0;
            previous = candidate;
            candidate = _next(candidate);
        }
        u32 block = candidate;
        if (_free[candidate] == needed) {
            _free.erase(candidate);
        } else {
            _free[candidate] -= needed;
            block = candidate + _free[candidate];
        }
        _used[block] = needed;
        _searchStart = previous;
        return block;
    }

    void release(u32 block)
    {
        const u32 size = _used.at(block);
        _used.erase(block);
        auto after = _free.upper_bound(block);
        auto before = std::prev(after);
        u32 grown = size;
        if (after != _free.end() && block + size == after->first) {
            grown += after->second;
            _free.erase(after);
        }
        if (before->first != 0 && before->first + before->second == block) {
            before->second += grown;
        } else {
            _free[block] = grown;
        }
        _searchStart = before->first;
    }

    u32 freeRegions() const { return static_cast<u32>(_free.size() - 1); }
    u32 freeBlocks() const
    {
        u32 sum = 0;
        for (const auto& region : _free) sum += region.second;
        return sum;
    }
    u32 allocations() const { return static_cast<u32>(_used.size()); }

private:
    u32 _next(u32 offset) const
    {
        auto found = _free.upper_bound(offset);
        return found == _free.end() ? 0 : found->first;
    }

    u32 _total;
    std::map<u32, u32> _free;  // offset -> size in blocks; the list head is {0, 0}
    std::map<u32, u32> _used;
    u32 _searchStart = 1;
};

struct tRun {
    unsigned seed;
    u32 heapSize;
    int operations;
};

}  // namespace

TEST(StatusHeapModel, RandomRunsFindTheSameBlocksAsTheDocumentedWalk)
{
    const tRun runs[] = {
        {1, tStatus2Heap::kLibraryHeapSize, 30000},  // the library's heap
        {2, tStatus2Heap::kLibraryHeapSize, 30000},
        {3, 4096, 20000},    // small: full often
        {4, 200000, 20000},  // many chunks of the index
        {5, 520, 5000},      // fewer blocks than one chunk
    };
    for (const tRun& run : runs) {
        SCOPED_TRACE(::testing::Message() << "seed " << run.seed << ", " << run.heapSize << " bytes");
        i32 construction = 0;
        tStatus2Heap heap(run.heapSize, &construction);
        ASSERT_EQ(0, construction);
        tListModel model(heap.getTotalBlocks());
        const auto* first = static_cast<const unsigned char*>(heap.getFirstBlock());
        std::mt19937 random(run.seed);            // 32-bit results
        std::vector<std::pair<void*, u32>> held;  // block, its header's offset
        for (int step = 0; step < run.operations; ++step) {
            const auto choice = static_cast<unsigned>(random() % 100);
            if (held.empty() || choice < 55) {
                // Mostly small descriptions, records, now and then a large block.
                const auto kind = static_cast<unsigned>(random() % 10);
                const std::size_t size = kind < 6 ? random() % 64 : kind < 9 ? 240 : 400 + random() % 3000;
                i32 status = 0;
                void* block = heap.allocateMemoryBlock(size, status);
                const u32 expected = model.allocate(size);
                if (expected == 0) {
                    ASSERT_EQ(nullptr, block) << "step " << step;
                    ASSERT_EQ(kStatusOutOfMemory, status);
                } else {
                    ASSERT_NE(nullptr, block) << "step " << step;
                    ASSERT_EQ(0, status);
                    // The header lies 8 bytes before the block; offsets count from the area start.
                    const auto offset = static_cast<u32>((static_cast<const unsigned char*>(block) - first) / 8);
                    ASSERT_EQ(expected, offset) << "step " << step << ", size " << size;
                    held.emplace_back(block, offset);
                }
            } else {
                const std::size_t index = random() % held.size();
                i32 status = 0;
                heap.releaseMemoryBlock(held[index].first, status);
                ASSERT_EQ(0, status) << "step " << step;
                model.release(held[index].second);
                held[index] = held.back();
                held.pop_back();
            }
            ASSERT_EQ(model.freeRegions(), heap.getFreeRegions()) << "step " << step;
            ASSERT_EQ(model.freeBlocks(), heap.getFreeBlocks()) << "step " << step;
            ASSERT_EQ(model.allocations(), heap.getAllocations()) << "step " << step;
            if (step % 16 == 0) {
                ASSERT_TRUE(heap.isConsistent()) << "step " << step;
            }
        }
        for (const auto& block : held) {
            i32 status = 0;
            heap.releaseMemoryBlock(block.first, status);
            EXPECT_EQ(0, status);
        }
        EXPECT_TRUE(heap.isConsistent());
        EXPECT_EQ(1u, heap.getFreeRegions());
        EXPECT_EQ(heap.getTotalBlocks(), heap.getFreeBlocks());
    }
}

// The way a program that records one status at a time uses the heap: a record
// taken and given back again and again, while descriptions of a few bytes are
// kept and given back now and then, so that the record's region is sometimes
// alone in its part of the index and sometimes not. Every step must find what
// the walk finds, and the index must stay exact.
TEST(StatusHeapModel, RecordsTakenOneAtATimeBetweenKeptBlocksFindTheSameBlocks)
{
    i32 construction = 0;
    tStatus2Heap heap(tStatus2Heap::kLibraryHeapSize, &construction);
    ASSERT_EQ(0, construction);
    tListModel model(heap.getTotalBlocks());
    const auto* first = static_cast<const unsigned char*>(heap.getFirstBlock());
    const auto offsetOf = [first](const void* block) {
        return static_cast<u32>((static_cast<const unsigned char*>(block) - first) / 8);
    };
    std::mt19937 random(7);
    std::vector<void*> kept;
    for (int step = 0; step < 20000; ++step) {
        i32 status = 0;
        void* record = heap.allocateMemoryBlock(240, status);
        ASSERT_NE(nullptr, record) << "step " << step;
        ASSERT_EQ(model.allocate(240), offsetOf(record)) << "step " << step;
        const auto choice = static_cast<unsigned>(random() % 100);
        if (choice < 8 && kept.size() < 200) {
            const std::size_t size = random() % 40;
            void* small = heap.allocateMemoryBlock(size, status);
            ASSERT_NE(nullptr, small) << "step " << step;
            ASSERT_EQ(model.allocate(size), offsetOf(small)) << "step " << step;
            kept.push_back(small);
        } else if (choice < 14 && !kept.empty()) {
            const std::size_t index = random() % kept.size();
            heap.releaseMemoryBlock(kept[index], status);
            model.release(offsetOf(kept[index]));
            kept[index] = kept.back();
            kept.pop_back();
        }
        heap.releaseMemoryBlock(record, status);
        model.release(offsetOf(record));
        ASSERT_EQ(0, status) << "step " << step;
        ASSERT_EQ(model.freeRegions(), heap.getFreeRegions()) << "step " << step;
        ASSERT_EQ(model.freeBlocks(), heap.getFreeBlocks()) << "step " << step;
        ASSERT_EQ(model.allocations(), heap.getAllocations()) << "step " << step;
        ASSERT_TRUE(heap.isConsistent()) << "step " << step;
    }
}
