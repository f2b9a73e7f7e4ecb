// The status-description heap at the size of the status record, each row beside
// malloc and free of the same size in the same run:
//
//   BM_HeapRecord / BM_MallocRecord              one thread; the heap as a
//                                                program that records one status
//                                                at a time finds it
//                                                (goal: at most 2 times malloc)
//   BM_HeapRecordHoles / BM_MallocRecordHoles    32 small free holes lie ahead of
//                                                the search, as left by small
//                                                descriptions given back out of
//                                                order (goal: at most 4 times)
//   BM_HeapRecordPinned / BM_MallocRecordPinned  4 threads, each on a processor of
//                                                its own, all on the one heap
//                                                (reported beside malloc)
//
// The record's size is taken from the record's class, so that the rows follow it.
#include <benchmark/benchmark.h>
#include <talvenp/tStatus2Heap.h>

#include "status/tStatus2Implementation.h"

#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace {

using namespace nTALVEN100;

constexpr std::size_t kRecordSize = sizeof(tStatus2Implementation);
constexpr int kHoles = 32;

// A heap of the library's size for the rows that shape it.
struct tOwnHeap {
    i32 status = 0;
    tStatus2Heap heap{tStatus2Heap::kLibraryHeapSize, &status};
};

// Small blocks taken in a row and every other one given back, each between two
// kept ones: 32 free regions of 2 blocks between the big free region and the
// blocks in use, which every search from the big region passes.
std::vector<void*> makeHoles(tStatus2Heap& heap)
{
    std::vector<void*> blocks;
    i32 status = 0;
    for (int i = 0; i < 2 * kHoles + 1; ++i) blocks.push_back(heap.allocateMemoryBlock(8, status));
    std::vector<void*> kept;
    for (int i = 0; i < 2 * kHoles + 1; ++i) {
        if (i % 2 == 0)
            kept.push_back(blocks[static_cast<std::size_t>(i)]);
        else
            heap.releaseMemoryBlock(blocks[static_cast<std::size_t>(i)], status);
    }
    return kept;
}

void roundTrips(benchmark::State& state, tStatus2Heap& heap)
{
    i32 status = 0;
    for (auto _ : state) {
        void* block = heap.allocateMemoryBlock(kRecordSize, status);
        benchmark::DoNotOptimize(block);
        heap.releaseMemoryBlock(block, status);
    }
    if (status != 0) state.SkipWithError("the heap reported an error");
}

void mallocRoundTrips(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = std::malloc(kRecordSize);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

void BM_HeapRecord(benchmark::State& state)
{
    tOwnHeap own;
    roundTrips(state, own.heap);
    state.counters["record_bytes"] = static_cast<double>(kRecordSize);
}
BENCHMARK(BM_HeapRecord);

void BM_MallocRecord(benchmark::State& state) { mallocRoundTrips(state); }
BENCHMARK(BM_MallocRecord);

void BM_HeapRecordHoles(benchmark::State& state)
{
    tOwnHeap own;
    const std::vector<void*> kept = makeHoles(own.heap);
    if (own.heap.getFreeRegions() != kHoles + 1) state.SkipWithError("the holes were not made");
    roundTrips(state, own.heap);
}
BENCHMARK(BM_HeapRecordHoles);

void BM_MallocRecordHoles(benchmark::State& state)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 2 * kHoles + 1; ++i) blocks.push_back(std::malloc(8));
    std::vector<void*> kept;
    for (int i = 0; i < 2 * kHoles + 1; ++i) {
        if (i % 2 == 0)
            kept.push_back(blocks[static_cast<std::size_t>(i)]);
        else
            std::free(blocks[static_cast<std::size_t>(i)]);
    }
    mallocRoundTrips(state);
    for (void* block : kept) std::free(block);
}
BENCHMARK(BM_MallocRecordHoles);

// Moves the calling benchmark thread to a processor of its own (the n-th one it
// may run on) for the time it lives; the main thread gets its set back.
class tPinned {
public:
    explicit tPinned(int index) noexcept
    {
        _pinned = sched_getaffinity(0, sizeof _saved, &_saved) == 0;
        if (!_pinned) return;
        int seen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &_saved)) continue;
            if (seen++ == index) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                _pinned = sched_setaffinity(0, sizeof one, &one) == 0;
                return;
            }
        }
        _pinned = false;
    }
    ~tPinned()
    {
        if (_pinned) sched_setaffinity(0, sizeof _saved, &_saved);
    }
    bool pinned() const noexcept { return _pinned; }

private:
    cpu_set_t _saved;
    bool _pinned = false;
};

tStatus2Heap& sharedHeap()
{
    static tOwnHeap own;
    return own.heap;
}

void BM_HeapRecordPinned(benchmark::State& state)
{
    tPinned pin(state.thread_index());
    if (!pin.pinned()) state.SkipWithError("fewer processors than threads");
    roundTrips(state, sharedHeap());
}
BENCHMARK(BM_HeapRecordPinned)->Threads(4)->UseRealTime();

void BM_MallocRecordPinned(benchmark::State& state)
{
    tPinned pin(state.thread_index());
    if (!pin.pinned()) state.SkipWithError("fewer processors than threads");
    mallocRoundTrips(state);
}
BENCHMARK(BM_MallocRecordPinned)->Threads(4)->UseRealTime();

}  // namespace
