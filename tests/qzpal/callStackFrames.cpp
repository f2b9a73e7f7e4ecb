// Call chains of many frame shapes, built with -O2 -fomit-frame-pointer (see
// CMakeLists.txt), so that a stack walk must follow the call-frame information:
// rbp is an ordinary register in most of these frames, while others keep it as
// their frame pointer (variable-size and over-aligned locals) and depend on
// the callee having saved it.
#include "callStackFrames.h"

#include <alloca.h>
#include <atomic>

namespace talvenpTest {

namespace {

// Keeps results alive and calls out of tail position; written by many threads.
std::atomic<u32> gSink{0};

u32 next(u32 depth, u32 shape, tProbe probe, void* context);

// A small frame.
__attribute__((noinline)) u32 plain(u32 depth, tProbe probe, void* context)
{
    const u32 result = next(depth - 1, depth * 7 + 1, probe, context);
    gSink.store(result, std::memory_order_relaxed);
    return result + 1;
}

// A frame larger than a page.
__attribute__((noinline)) u32 large(u32 depth, tProbe probe, void* context)
{
    volatile char local[6000];
    local[depth % sizeof local] = static_cast<char>(depth);
    const u32 result = next(depth - 1, depth * 5 + 2, probe, context);
    return result + static_cast<u32>(local[depth % sizeof local]);
}

// Variable-size locals: the compiler keeps rbp as the frame pointer here and
// states the CFA relative to it.
__attribute__((noinline)) u32 dynamic(u32 depth, tProbe probe, void* context)
{
    auto* local = static_cast<volatile char*>(alloca(16 + depth % 200));
    local[0] = static_cast<char>(depth);
    const u32 result = next(depth - 1, depth * 3 + 3, probe, context);
    return result + static_cast<u32>(local[0]);
}

// Locals aligned beyond the stack's own alignment: the frame is realigned.
__attribute__((noinline)) u32 aligned(u32 depth, tProbe probe, void* context)
{
    alignas(64) volatile char local[64];
    local[depth % 64] = static_cast<char>(depth);
    const u32 result = next(depth - 1, depth * 11 + 4, probe, context);
    return result + static_cast<u32>(local[depth % 64]);
}

// Many values live across the call: every callee-saved register is used,
// rbp among them, which this frame saves and overwrites.
__attribute__((noinline)) u32 pressure(u32 depth, tProbe probe, void* context)
{
    volatile u32 seed = depth;
    u32 a = seed * 3, b = seed * 5, c = seed * 7, d = seed * 11, e = seed * 13, f = seed * 17, g = seed * 19;
    const u32 result = next(depth - 1, depth * 13 + 5, probe, context);
    a += result;
    b ^= a;
    c += b;
    d ^= c;
    e += d;
    f ^= e;
    g += f;
    return a + b + c + d + e + f + g;
}

// A call through a function pointer with many arguments on the stack.
__attribute__((noinline)) u32 manyArguments(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h, u32 depth,
                                            tProbe probe, void* context)
{
    const u32 result = next(depth - 1, a + b + c + d + e + f + g + h, probe, context);
    gSink.store(result, std::memory_order_relaxed);
    return result ^ a;
}

__attribute__((noinline)) u32 viaArguments(u32 depth, tProbe probe, void* context)
{
    using tMany = u32 (*)(u32, u32, u32, u32, u32, u32, u32, u32, u32, tProbe, void*);
    volatile tMany many = &manyArguments;
    const u32 result = many(depth, 1, 2, 3, 4, 5, 6, 7, depth, probe, context);
    gSink.store(result, std::memory_order_relaxed);
    return result + 2;
}

using tShape = u32 (*)(u32, tProbe, void*);
constexpr tShape kShapes[] = {&plain, &large, &dynamic, &aligned, &pressure, &viaArguments};

u32 next(u32 depth, u32 shape, tProbe probe, void* context)
{
    if (depth == 0) return probe(context);
    return kShapes[shape % (sizeof kShapes / sizeof kShapes[0])](depth, probe, context);
}

}  // namespace

u32 callThroughFrames(u32 depth, u32 seed, tProbe probe, void* context)
{
    const u32 result = next(depth, seed, probe, context);
    gSink.store(result, std::memory_order_relaxed);
    return result;
}

const void* frameShapeCode(u32 index)
{
    return index < sizeof kShapes / sizeof kShapes[0] ? reinterpret_cast<const void*>(kShapes[index]) : nullptr;
}

}  // namespace talvenpTest
