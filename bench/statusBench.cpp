// The cost of recording a status code: the record taken from the
// status-description heap with its call stack of ten return addresses, and given
// back, beside a plain backtrace() of ten frames and the bare capture of the
// platform layer; and a block of the status-description heap beside the C
// library's malloc and free of the same size. Each row of ours runs next to its
// peer in the same program, so that their ratio can be read from one run.
#include <benchmark/benchmark.h>
#include <talvenp/talvenp.h>

#include <execinfo.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace nTALVEN100;

constexpr char kComponent[] = "talvenp";
constexpr char kFile[] = "source/status/statusBench.cpp";

// Recording an error on a success status and releasing the record again.
void BM_StatusSetCodeAndRelease(benchmark::State& state)
{
    for (auto _ : state) {
        tStatus2 status;
        status.setCode(-50352, kComponent, kFile, __LINE__);
        benchmark::DoNotOptimize(status.getImplementation());
        status.clearCode();
    }
    tStatus2 probe;
    probe.setCode(-1, kComponent, kFile, __LINE__);
    if (probe.getImplementation() == nullptr) state.SkipWithError("no status-description heap");
}
BENCHMARK(BM_StatusSetCodeAndRelease);

// What the merge rule refuses costs no record and no stack.
void BM_StatusSetCodeRefused(benchmark::State& state)
{
    tStatus2 status;
    status.setCode(-1, kComponent, kFile, __LINE__);
    for (auto _ : state) {
        status.setCode(-2, kComponent, kFile, __LINE__);
        benchmark::DoNotOptimize(status.getCode());
    }
}
BENCHMARK(BM_StatusSetCodeRefused);

// Sharing an origin by copying a status.
void BM_StatusCopy(benchmark::State& state)
{
    tStatus2 status;
    status.setCode(-1, kComponent, kFile, __LINE__);
    for (auto _ : state) {
        tStatus2 copy(status);
        benchmark::DoNotOptimize(copy.getImplementation());
    }
}
BENCHMARK(BM_StatusCopy);

// The capture alone, as the status record makes it.
void BM_PalGetCallStack10(benchmark::State& state)
{
    std::uintptr_t frames[10];
    for (auto _ : state) {
        benchmark::DoNotOptimize(palGetCallStack(10, 0, frames));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PalGetCallStack10);

// The C library's backtrace of ten frames, for comparison.
void BM_Backtrace10(benchmark::State& state)
{
    void* frames[10];
    backtrace(frames, 10);  // the first call loads the unwinder
    for (auto _ : state) {
        benchmark::DoNotOptimize(backtrace(frames, 10));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Backtrace10);

// The size of a status record: the block every recorded code takes.
constexpr std::size_t kRecordBlockSize = 188;

// A block of the status-description heap taken and given back.
void BM_StatusHeapAllocateRelease188(benchmark::State& state)
{
    i32 status = 0;
    tStatus2Heap* heap = tStatus2Heap::getHeap(status);
    if (heap == nullptr) {
        state.SkipWithError("no status-description heap");
        return;
    }
    for (auto _ : state) {
        void* block = heap->allocateMemoryBlock(kRecordBlockSize, status);
        benchmark::DoNotOptimize(block);
        heap->releaseMemoryBlock(block, status);
    }
    if (status != 0) state.SkipWithError("the heap reported an error");
}
BENCHMARK(BM_StatusHeapAllocateRelease188);

// The C library's allocator with the same block size, for comparison.
void BM_Malloc188(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = std::malloc(kRecordBlockSize);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_Malloc188);

}  // namespace
