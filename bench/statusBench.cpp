// The cost of recording a status code and of the status-description heap, each
// beside its peer in the same program, so that their ratio can be read from one
// run:
//
//   BM_StatusSetCodeAndRelease       the record taken from the heap with its call
//   BM_Backtrace10                   stack of ten return addresses, and given back,
//                                    against glibc's backtrace() of ten frames
//                                    (goal: at most one eighth of it)
//   BM_StatusHeapAllocateRelease188  a 188-byte block of the status-description
//   BM_Malloc188                     heap against malloc and free of 188 bytes
//                                    (goal: at most 1.5 times)
//
//   BM_StatusSetCodeTwoSites         a record whose capture cannot simply repeat
//   BM_UnwBacktrace10                the last one, from two call sites in turn,
//                                    against libunwind's unw_backtrace of ten
//                                    frames (goal: at most 1.0x)
//   BM_StatusSetCodeNewStack         the record from a new stack every time, against
//   BM_UnwBacktrace10NewStack        unw_backtrace from a new stack made the same
//                                    way, through the same ten frames (goal: at
//                                    most 1.0x)
//
// The bare capture of the platform layer (repeated from the same place, as a
// code recorded in a loop, from two places in turn and from a new stack every
// time), the refused merge and a status copy follow for reference, and the
// heap and malloc again on four threads at once. libunwind is loaded only here,
// with dlopen and RTLD_LOCAL, so that the process keeps the C library's
// backtrace and the runtime's unwinder.
#include <benchmark/benchmark.h>
#include <talvenp/talvenp.h>

#include <alloca.h>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <ucontext.h>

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

// Two places that record a code, as a loop the compiler unrolled has: the
// capture of one never repeats the capture just before it.
__attribute__((noinline)) void recordAtFirstSite(tStatus2& status)
{
    status.setCode(-50352, kComponent, kFile, __LINE__);
    benchmark::DoNotOptimize(status.getImplementation());
    status.clearCode();
}

__attribute__((noinline)) void recordAtSecondSite(tStatus2& status)
{
    status.setCode(-50352, kComponent, kFile, __LINE__);
    benchmark::DoNotOptimize(status.getImplementation());
    status.clearCode();
}

void BM_StatusSetCodeTwoSites(benchmark::State& state)
{
    tStatus2 status;
    bool first = true;
    for (auto _ : state) {
        if (first)
            recordAtFirstSite(status);
        else
            recordAtSecondSite(status);
        first = !first;
    }
}
BENCHMARK(BM_StatusSetCodeTwoSites);

// A record below a frame whose size follows the depth given, so that every
// depth starts the capture at another stack pointer.
__attribute__((noinline)) void recordBelowFrameOf(u32 depth, tStatus2& status)
{
    auto* pad = static_cast<volatile char*>(alloca(16 + 16 * std::size_t{depth}));
    pad[0] = 0;
    status.setCode(-50352, kComponent, kFile, __LINE__);
    benchmark::DoNotOptimize(status.getImplementation());
    status.clearCode();
    benchmark::DoNotOptimize(pad[0]);
}

void BM_StatusSetCodeNewStack(benchmark::State& state)
{
    tStatus2 status;
    u32 depth = 0;
    for (auto _ : state) {
        recordBelowFrameOf(depth, status);
        depth = (depth + 1) % 512;
    }
}
BENCHMARK(BM_StatusSetCodeNewStack);

// libunwind's backtrace, loaded for these rows alone.
using tUnwBacktrace = int (*)(void**, int);

tUnwBacktrace loadUnwBacktrace()
{
    static void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<tUnwBacktrace>(dlsym(library, "unw_backtrace"));
}

// unw_backtrace for a row, after a first call that fills libunwind's caches;
// null, with the row skipped, where it cannot be loaded.
tUnwBacktrace unwBacktraceFor(benchmark::State& state)
{
    const tUnwBacktrace unwBacktrace = loadUnwBacktrace();
    if (unwBacktrace == nullptr) {
        state.SkipWithError("libunwind.so.8 cannot be loaded (scripts/setup-host bench installs it)");
        return nullptr;
    }
    void* frames[10];
    unwBacktrace(frames, 10);
    return unwBacktrace;
}

void BM_UnwBacktrace10(benchmark::State& state)
{
    const tUnwBacktrace unwBacktrace = unwBacktraceFor(state);
    if (unwBacktrace == nullptr) return;
    void* frames[10];
    for (auto _ : state) {
        benchmark::DoNotOptimize(unwBacktrace(frames, 10));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UnwBacktrace10);

// unw_backtrace below a frame whose size follows the depth given, as
// recordBelowFrameOf makes a record: the peer of a record from a new stack
// pays for the same frame and walks the same ten frames.
__attribute__((noinline)) int unwBacktraceBelowFrameOf(u32 depth, tUnwBacktrace unwBacktrace, void** frames)
{
    auto* pad = static_cast<volatile char*>(alloca(16 + 16 * std::size_t{depth}));
    pad[0] = 0;
    const int captured = unwBacktrace(frames, 10);
    benchmark::DoNotOptimize(pad[0]);
    return captured;
}

void BM_UnwBacktrace10NewStack(benchmark::State& state)
{
    const tUnwBacktrace unwBacktrace = unwBacktraceFor(state);
    if (unwBacktrace == nullptr) return;
    void* frames[10];
    u32 depth = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(unwBacktraceBelowFrameOf(depth, unwBacktrace, frames));
        benchmark::ClobberMemory();
        depth = (depth + 1) % 512;
    }
}
BENCHMARK(BM_UnwBacktrace10NewStack);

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
BENCHMARK(BM_StatusHeapAllocateRelease188)->Threads(4)->UseRealTime();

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
BENCHMARK(BM_Malloc188)->Threads(4)->UseRealTime();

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

// A capture below a frame whose size follows the depth given, so that every
// depth starts the walk at another stack pointer.
__attribute__((noinline)) u32 captureBelowFrameOf(u32 depth, std::uintptr_t* frames)
{
    auto* pad = static_cast<volatile char*>(alloca(16 + 16 * std::size_t{depth}));
    pad[0] = 0;
    const u32 captured = palGetCallStack(10, 0, frames);
    benchmark::DoNotOptimize(pad[0]);
    return captured;
}

// The capture where no earlier walk can be repeated: the stack pointer cycles
// through more values than walks are remembered, so each capture walks its
// frames anew (by rules learned before).
void BM_PalGetCallStack10NewStack(benchmark::State& state)
{
    std::uintptr_t frames[10];
    u32 depth = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(captureBelowFrameOf(depth, frames));
        benchmark::ClobberMemory();
        depth = (depth + 1) % 512;
    }
}
BENCHMARK(BM_PalGetCallStack10NewStack);

__attribute__((noinline)) u32 captureAtFirstSite(std::uintptr_t* frames) { return palGetCallStack(10, 0, frames); }
__attribute__((noinline)) u32 captureAtSecondSite(std::uintptr_t* frames) { return palGetCallStack(10, 0, frames); }

// The capture from two places in turn.
void BM_PalGetCallStack10TwoSites(benchmark::State& state)
{
    std::uintptr_t frames[10];
    bool first = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(first ? captureAtFirstSite(frames) : captureAtSecondSite(frames));
        benchmark::ClobberMemory();
        first = !first;
    }
}
BENCHMARK(BM_PalGetCallStack10TwoSites);

// The capture on a coroutine's stack (makecontext), whose bounds nothing
// records: every page the walk reads there is first proven readable by the
// kernel, once per capture.
benchmark::State* gCoroutineState = nullptr;
ucontext_t gBenchCaller;
ucontext_t gBenchCoroutine;

void captureOnCoroutine()
{
    std::uintptr_t frames[10];
    for (auto _ : *gCoroutineState) {
        benchmark::DoNotOptimize(palGetCallStack(10, 0, frames));
        benchmark::ClobberMemory();
    }
}

void BM_PalGetCallStack10OnCoroutine(benchmark::State& state)
{
    static char stack[256 * 1024];
    gCoroutineState = &state;
    if (getcontext(&gBenchCoroutine) != 0) {
        state.SkipWithError("getcontext failed");
        return;
    }
    gBenchCoroutine.uc_stack.ss_sp = stack;
    gBenchCoroutine.uc_stack.ss_size = sizeof stack;
    gBenchCoroutine.uc_link = &gBenchCaller;
    makecontext(&gBenchCoroutine, &captureOnCoroutine, 0);
    if (swapcontext(&gBenchCaller, &gBenchCoroutine) != 0) state.SkipWithError("swapcontext failed");
}
BENCHMARK(BM_PalGetCallStack10OnCoroutine);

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

}  // namespace
