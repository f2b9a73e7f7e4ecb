// Readable call stacks, measured where users pay for them:
//
//   BM_SymbolRecordStatus            recording a status and releasing it, with
//                                    module identity for streams switched on: the
//                                    record keeps plain addresses, so this is
//                                    BM_StatusSetCodeAndRelease again
//   BM_SymbolModulesOfTenFrames      finding the modules of ten return addresses
//                                    among the loaded objects (rendering and
//                                    writing do this, recording does not)
//   BM_SymbolRenderTenFrames         rendering a ten-frame stack with function,
//                                    file and line, libdw's sessions kept warm
//   BM_SymbolWriteExternal/0,1       a status written to a memory stream without
//                                    and with module identity
#include <benchmark/benchmark.h>
#include <qzorb/stream.h>
#include <talvenp/talvenp.h>

#include "callstack/moduleIdentity.h"

namespace {

using namespace nTALVEN100;

constexpr char kComponent[] = "talvenp";
constexpr char kFile[] = "bench/symbolBench.cpp";

// A status recorded ten frames deep, so that its stack is full.
__attribute__((noinline)) int recordDeep(tStatus2& status, int depth)
{
    if (depth == 0) {
        status.setCode(-1, kComponent, kFile, __LINE__);
        return status.getCode();
    }
    return recordDeep(status, depth - 1) + 1;
}

void BM_SymbolRecordStatus(benchmark::State& state)
{
    const bool previous = setCallStackIdentityInStreams(true);
    for (auto _ : state) {
        tStatus2 status;
        status.setCode(-50352, kComponent, kFile, __LINE__);
        benchmark::DoNotOptimize(status.getImplementation());
        status.clearCode();
    }
    setCallStackIdentityInStreams(previous);
}
BENCHMARK(BM_SymbolRecordStatus);

void BM_SymbolModulesOfTenFrames(benchmark::State& state)
{
    tStatus2 status;
    recordDeep(status, 12);
    u64 addresses[iStatus2Implementation::kCallStackDepth];
    status.getImplementation()->getCallStack64(addresses);
    nCallStack::tFrameModules modules;
    for (auto _ : state) {
        nCallStack::findLiveModules(addresses, iStatus2Implementation::kCallStackDepth, modules);
        benchmark::DoNotOptimize(modules.moduleCount);
    }
}
BENCHMARK(BM_SymbolModulesOfTenFrames);

void BM_SymbolRenderTenFrames(benchmark::State& state)
{
    if (!callStackSymbolisationAvailable()) {
        state.SkipWithError("libdw cannot be loaded");
        return;
    }
    tStatus2 status;
    recordDeep(status, 12);
    static char text[16384];
    renderCallStack(status, text, sizeof text);  // the first rendering reads the modules' DWARF
    for (auto _ : state) benchmark::DoNotOptimize(renderCallStack(status, text, sizeof text));
}
BENCHMARK(BM_SymbolRenderTenFrames)->Unit(benchmark::kMicrosecond);

void BM_SymbolWriteExternal(benchmark::State& state)
{
    tStatus2 status;
    recordDeep(status, 12);
    const bool previous = setCallStackIdentityInStreams(state.range(0) != 0);
    nQZORB100::tMemoryObjectWriter writer;
    for (auto _ : state) {
        writer.clear();
        i32 code = 0;
        status.writeExternal(writer, code);
        benchmark::DoNotOptimize(writer.getSize());
    }
    setCallStackIdentityInStreams(previous);
}
BENCHMARK(BM_SymbolWriteExternal)->Arg(0)->Arg(1);

}  // namespace
