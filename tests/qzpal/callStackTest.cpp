// The call-stack capture against the unwinder of the C++ runtime: the same
// addresses on deep stacks of code built without frame pointers, on other
// threads, in signal handlers, across loading and unloading of code, and no
// fault on a broken chain of return addresses.
#include <gtest/gtest.h>
#include <qzpal/callstack.h>

#include "callStackFrames.h"
#include "support/childProcess.h"
#include "unwindInternal.h"

#include <algorithm>
#include <alloca.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <ostream>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
#include <vector>

namespace {

constexpr u32 kDeep = 200;  // more than any stack below: both walks reach the end

// A captured stack, held without allocation so that signal handlers can take one.
struct tStack {
    std::uintptr_t entries[kDeep] = {};
    u32 size = 0;

    const std::uintptr_t* begin() const { return entries; }
    const std::uintptr_t* end() const { return entries + size; }
    bool empty() const { return size == 0; }
    bool operator==(const tStack& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }
};

void PrintTo(const tStack& stack, std::ostream* out)
{
    *out << stack.size << " frames:" << std::hex;
    for (std::uintptr_t pc : stack) *out << ' ' << pc;
    *out << std::dec;
}

struct tRuntimeWalk {
    tStack* frames;
    u64 toSkip;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<tRuntimeWalk*>(argument);
    const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    if (ip == 0) return _URC_END_OF_STACK;
    if (walk->toSkip > 0) {
        --walk->toSkip;
        return _URC_NO_REASON;
    }
    walk->frames->entries[walk->frames->size++] = ip;
    return walk->frames->size == kDeep ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// What the runtime's unwinder sees from the function that calls this one,
// beginning with that function's return address: what palGetCallStack gives
// that function.
__attribute__((noinline)) void runtimeStackOfCaller(u32 skip, tStack& frames)
{
    frames.size = 0;
    tRuntimeWalk walk{&frames, u64{skip} + 2};
    _Unwind_Backtrace(collectFrame, &walk);
    __asm__ volatile("" ::: "memory");
}

// One capture of both kinds at the same place, and what the walker alone
// made of the stack.
struct tComparison {
    u32 skip = 0;
    tStack ours;
    tStack runtime;
    tStack fast;
};

// The probe at the bottom of a chain.
u32 compareHere(void* context)
{
    auto* comparison = static_cast<tComparison*>(context);
    std::uintptr_t buffer[kDeep + 1];
    for (std::uintptr_t& entry : buffer) entry = 0x5A5A;
    const u32 captured = palGetCallStack(kDeep, comparison->skip, buffer);
    runtimeStackOfCaller(comparison->skip, comparison->runtime);
    EXPECT_EQ(0x5A5Au, buffer[kDeep]);
    for (u32 i = captured; i < kDeep; ++i) EXPECT_EQ(0u, buffer[i]) << i;
    std::copy(buffer, buffer + captured, comparison->ours.entries);
    comparison->ours.size = captured;
#ifdef QZPAL_FAST_UNWIND
    tUnwindRegisters here;
    qzpalUnwindCaptureCaller(&here);
    comparison->fast.size = fastCallStack(here, comparison->skip, kDeep, comparison->fast.entries);
#endif
    return captured;
}

// The capture matched the runtime's unwinder, and on x86-64 the walker
// called directly found the same.
void expectSame(const tComparison& c)
{
    ASSERT_FALSE(c.runtime.empty());
    EXPECT_EQ(c.runtime, c.ours);
#ifdef QZPAL_FAST_UNWIND
    EXPECT_EQ(c.runtime, c.fast);
#endif
}

tComparison compareThroughFrames(u32 depth, u32 seed, u32 skip)
{
    tComparison comparison;
    comparison.skip = skip;
    talvenpTest::callThroughFrames(depth, seed, &compareHere, &comparison);
    return comparison;
}

// Both walks on many chains of mixed frame shapes, first with nothing learned
// yet and then again.
void expectSameOnChains()
{
    for (u32 seed = 0; seed < 12; ++seed) {
        for (u32 skip : {0u, 3u, 25u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " skip " << skip);
            expectSame(compareThroughFrames(40 + seed, seed, skip));
        }
    }
}

class CallStackWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef QZPAL_FAST_UNWIND
        unwindClearCacheForTesting();
#endif
    }
    void TearDown() override
    {
#ifdef QZPAL_FAST_UNWIND
        unwindForceRuntimeForTesting(false);
#endif
    }
};

#if defined(__x86_64__)
// Loads known values into every register a callee must preserve, captures four
// frames, and stores what the registers hold afterwards into out[0..5] (rbx,
// rbp, r12 to r15). A capture that wrote through its caller's frame or lost a
// callee-saved register shows here, whatever the compiler made of the caller.
extern "C" u32 callStackCaptureKeepingRegisters(std::uintptr_t* buffer, std::uint64_t* out);
__asm__(R"(
    .text
    .type callStackCaptureKeepingRegisters, @function
    .p2align 4
callStackCaptureKeepingRegisters:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    movq %rdi, %rdx
    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %r12
    movabsq $0x4444444444444444, %r13
    movabsq $0x5555555555555555, %r14
    movabsq $0x6666666666666666, %r15
    movl $4, %edi
    xorl %esi, %esi
    call _Z15palGetCallStackjjPm@PLT
    popq %rsi
    .cfi_adjust_cfa_offset -8
    movq %rbx, 0(%rsi)
    movq %rbp, 8(%rsi)
    movq %r12, 16(%rsi)
    movq %r13, 24(%rsi)
    movq %r14, 32(%rsi)
    movq %r15, 40(%rsi)
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size callStackCaptureKeepingRegisters, .-callStackCaptureKeepingRegisters
)");

TEST_F(CallStackWalk, TheCallersRegistersSurviveACapture)
{
    for (bool runtime : {false, true}) {
#ifdef QZPAL_FAST_UNWIND
        unwindForceRuntimeForTesting(runtime);
#endif
        std::uintptr_t buffer[5] = {0, 0, 0, 0, 0x5A5A};
        std::uint64_t after[6] = {};
        const u32 captured = callStackCaptureKeepingRegisters(buffer, after);
        EXPECT_GE(captured, 1u) << runtime;
        EXPECT_EQ(0x5A5Au, buffer[4]);
        const std::uint64_t expected[6] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                           0x4444444444444444, 0x5555555555555555, 0x6666666666666666};
        for (u32 i = 0; i < 6; ++i) EXPECT_EQ(expected[i], after[i]) << "register " << i << " runtime " << runtime;
    }
}
#endif

TEST_F(CallStackWalk, DeepStacksWithoutFramePointersMatchTheRuntimesUnwinder)
{
    expectSameOnChains();
    expectSameOnChains();  // now from what the walker learned
    // The whole stack down to the process's entry is longer than the chain.
    EXPECT_GT(compareThroughFrames(40, 1, 0).ours.size, 41u);
}

TEST_F(CallStackWalk, OtherThreadsWalkToTheirOwnStacksEnd)
{
    std::vector<std::thread> threads;
    std::atomic<u32> mismatches{0};
    for (u32 t = 0; t < 6; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (u32 round = 0; round < 40; ++round) {
                const tComparison c = compareThroughFrames(10 + (round + t) % 30, round * 7 + t, round % 3);
                if (c.ours != c.runtime || c.ours.empty()) ++mismatches;
#ifdef QZPAL_FAST_UNWIND
                if (c.fast != c.runtime) ++mismatches;
#endif
#ifdef QZPAL_FAST_UNWIND
                if (t == 0 && round % 10 == 0) unwindClearCacheForTesting();  // learned anew, while others read
#endif
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0u, mismatches.load());
}

#ifdef QZPAL_FAST_UNWIND

// Captures twice at the same place, the second time with the runtime's
// unwinder forced.
u32 captureFastAndForced(void* context)
{
    auto* stacks = static_cast<tStack*>(context);
    for (u32 forced = 0; forced < 2; ++forced) {
        unwindForceRuntimeForTesting(forced == 1);
        stacks[forced].size = palGetCallStack(kDeep, 1, stacks[forced].entries);
    }
    unwindForceRuntimeForTesting(false);
    return stacks[0].size;
}

TEST_F(CallStackWalk, TheRuntimesUnwinderGivesTheSameAddressesWhenForced)
{
    expectSame(compareThroughFrames(30, 4, 2));
    tStack stacks[2];
    talvenpTest::callThroughFrames(30, 4, &captureFastAndForced, stacks);
    ASSERT_GT(stacks[0].size, 30u);
    EXPECT_EQ(stacks[0], stacks[1]);
}

// ---------------------------------------------------------------------------
// Remembered walks: a short capture repeated from the same place takes the
// earlier result only while everything that walk read is unchanged.

// A short capture at the bottom of a chain, by both unwinders.
struct tShortComparison {
    u32 count = 10;
    u32 skip = 0;
    tStack ours;
    tStack runtime;
};

u32 compareShortHere(void* context)
{
    auto* comparison = static_cast<tShortComparison*>(context);
    std::uintptr_t buffer[17];
    for (std::uintptr_t& entry : buffer) entry = 0x5A5A;
    const u32 captured = palGetCallStack(comparison->count, comparison->skip, buffer);
    runtimeStackOfCaller(comparison->skip, comparison->runtime);
    EXPECT_EQ(0x5A5Au, buffer[comparison->count]);
    std::copy(buffer, buffer + captured, comparison->ours.entries);
    comparison->ours.size = captured;
    comparison->runtime.size = std::min(comparison->runtime.size, comparison->count);
    return captured;
}

TEST_F(CallStackWalk, RepeatedShortCapturesMatchTheRuntimesUnwinder)
{
    const u64 rememberedBefore = unwindRememberedWalksForTesting();
    for (u32 seed = 0; seed < 12; ++seed) {
        for (u32 skip : {0u, 2u, 6u}) {
            for (u32 round = 0; round < 4; ++round) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " skip " << skip << " round " << round);
                tShortComparison comparison;
                comparison.skip = skip;
                talvenpTest::callThroughFrames(20 + seed, seed, &compareShortHere, &comparison);
                ASSERT_EQ(10u, comparison.ours.size);
                EXPECT_EQ(comparison.runtime, comparison.ours);
            }
        }
    }
    // A walk is kept the second time its start comes up; the later ones were
    // taken from memory.
    EXPECT_GE(unwindRememberedWalksForTesting() - rememberedBefore, 12u * 3u * 2u);
}

// One recording function reached from two call sites in turn, as a status
// record is from a loop the compiler unrolled: both walks start from the same
// return address and stack pointer, and both stay remembered.
__attribute__((noinline)) u32 captureForTwoSites(tShortComparison& comparison) { return compareShortHere(&comparison); }

__attribute__((noinline)) u32 firstCallSite(tShortComparison& comparison)
{
    const u32 captured = captureForTwoSites(comparison);
    __asm__ volatile("" ::: "memory");
    return captured + 1;
}

__attribute__((noinline)) u32 secondCallSite(tShortComparison& comparison)
{
    const u32 captured = captureForTwoSites(comparison);
    __asm__ volatile("" ::: "memory");
    return captured + 2;
}

TEST_F(CallStackWalk, RememberedWalksSurviveTwoCallSitesInTurn)
{
    tStack seen[2];
    u64 remembered = 0;
    for (u32 round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const u64 before = unwindRememberedWalksForTesting();
        tShortComparison comparison;
        if (round % 2 == 0)
            firstCallSite(comparison);
        else
            secondCallSite(comparison);
        ASSERT_EQ(10u, comparison.ours.size);
        EXPECT_EQ(comparison.runtime, comparison.ours);
        if (round >= 2) {
            EXPECT_EQ(seen[round % 2], comparison.ours);
        }
        seen[round % 2] = comparison.ours;
        if (round >= 4) remembered += unwindRememberedWalksForTesting() - before;
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(8u, remembered);  // from the third walk of each site on
}

TEST_F(CallStackWalk, ShortCapturesOnManyThreadsMatchTheRuntimesUnwinder)
{
    // Threads keep, take and replace remembered walks at once; some starts
    // collide in the table, and one thread makes everything forgotten now
    // and then.
    std::vector<std::thread> threads;
    std::atomic<u32> mismatches{0};
    std::atomic<u64> remembered{0};
    for (u32 t = 0; t < 6; ++t) {
        threads.emplace_back([t, &mismatches, &remembered] {
            const u64 before = unwindRememberedWalksForTesting();
            for (u32 round = 0; round < 120; ++round) {
                tShortComparison comparison;
                comparison.skip = (round / 20) % 3;
                talvenpTest::callThroughFrames(8 + (round / 4 + t) % 5, t, &compareShortHere, &comparison);
                if (comparison.ours != comparison.runtime || comparison.ours.size != 10) ++mismatches;
                if (t == 0 && round % 30 == 29) unwindClearCacheForTesting();
            }
            remembered += unwindRememberedWalksForTesting() - before;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0u, mismatches.load());
    EXPECT_GT(remembered.load(), 0u);
}

// A return address inside a function that keeps rbp as its frame pointer: its
// CFA is rbp + 16, the caller's rbp lies at rbp and the return address at rbp + 8.
std::uintptr_t returnAddressOnFramePointer()
{
    const auto dynamic = reinterpret_cast<std::uintptr_t>(talvenpTest::frameShapeCode(2));
    for (std::uintptr_t at = 0; at < 64; ++at) {
        const tFrameRule rule = decodeFrameRule(dynamic + at, false);
        if (rule.kind == tFrameRule::kStep && rule.cfaBase == tFrameRule::kBaseFp && rule.cfaOffset == 16 &&
            rule.returnAddress.how == tFrameRule::kAtCfa && rule.returnAddress.offset == -8)
            return dynamic + at + 1;
    }
    return 0;
}

TEST_F(CallStackWalk, ARememberedWalkIsTakenOnlyWhereNothingItReadChanged)
{
    const std::uintptr_t pc = returnAddressOnFramePointer();
    ASSERT_NE(0u, pc);
    // Return addresses without frame information end the walk right after them.
    static const char data[64] = {};
    const auto first = reinterpret_cast<std::uintptr_t>(data + 8);
    const auto second = reinterpret_cast<std::uintptr_t>(data + 24);

    // A stack of two frames of that function: rbp at word 1 finds its return
    // address at word 2, rbp at word 5 finds its own at word 6.
    volatile std::uintptr_t stack[8] = {};
    const auto wordAt = [&stack](u32 index) { return reinterpret_cast<std::uintptr_t>(&stack[index]); };
    struct tCase {
        const char* what;
        u32 framePointerWord;  // where rbp points at the start
        std::uintptr_t atWord2;
        std::uintptr_t expected;
    };
    const tCase cases[] = {
        {"first walk", 1, first, first},
        {"kept", 1, first, first},
        {"the same again", 1, first, first},
        {"another start rbp", 5, first, second},
        {"back to the first rbp", 1, first, first},
        {"a changed return address", 1, second, second},
    };
    u64 remembered = unwindRememberedWalksForTesting();
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        stack[2] = c.atWord2;
        stack[6] = second;
        const tUnwindRegisters start{pc, wordAt(0), wordAt(c.framePointerWord), 0, 0, 0, 0, 0};
        std::uintptr_t buffer[4] = {};
        ASSERT_EQ(1u, fastCallStack(start, 0, 4, buffer));
        EXPECT_EQ(c.expected, buffer[0]);
        const u64 now = unwindRememberedWalksForTesting();
        if (&c == &cases[2]) {
            EXPECT_EQ(remembered + 1, now);  // nothing changed: taken from memory
        }
        remembered = now;
    }
}

// A frame whose CFA rests on rbp, met at another stack pointer than by the last
// walk, takes that walk's steps from there only where rbp is what it was, the
// CFA lies above the stack pointer and what the step reads lies above it too.
TEST_F(CallStackWalk, AFrameOnRbpMetAtAnotherStackPointerTakesTheLastStepsOnlyWhereTheyHold)
{
    const std::uintptr_t pc = returnAddressOnFramePointer();
    ASSERT_NE(0u, pc);
    // Return addresses without frame information end the walk right after them.
    static const char data[64] = {};
    const auto nowhere = reinterpret_cast<std::uintptr_t>(data + 8);

    // Two frames of that function: rbp at word 2 finds the caller's rbp (word
    // 5) at word 2 and its return address, into the same function, at word 3;
    // rbp at word 5 finds its return address, which leads nowhere, at word 6.
    volatile std::uintptr_t stack[8] = {};
    const auto wordAt = [&stack](u32 index) { return reinterpret_cast<std::uintptr_t>(&stack[index]); };
    stack[2] = wordAt(5);
    stack[3] = pc;
    stack[6] = nowhere;
    struct tCase {
        const char* what;
        u32 stackPointerWord;
        u32 framePointerWord;
        u32 expected;  // entries: pc and nowhere, nowhere alone, or none
        bool replayed;
    };
    const tCase cases[] = {
        {"the frame takes more of the stack", 1, 2, 2, true},
        {"another rbp: another CFA", 1, 5, 1, false},
        {"the stack pointer at the CFA", 4, 2, 0, false},
        {"the saved rbp below the stack pointer", 3, 2, 0, false},
    };
    // More frames asked for than a remembered walk holds: every walk is
    // walked, none is taken from memory.
    constexpr u32 kCount = 20;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk whose steps are kept: the second one from this start
        // follows the path of the first and notes them.
        std::uintptr_t buffer[kCount] = {};
        for (u32 round = 0; round < 2; ++round) {
            const tUnwindRegisters start{pc, wordAt(0), wordAt(2), 0, 0, 0, 0, 0};
            ASSERT_EQ(2u, fastCallStack(start, 0, kCount, buffer));
            EXPECT_EQ(pc, buffer[0]);
            EXPECT_EQ(nowhere, buffer[1]);
        }
        const u64 replayedBefore = unwindReplayedWalksForTesting();
        const tUnwindRegisters start{pc, wordAt(c.stackPointerWord), wordAt(c.framePointerWord), 0, 0, 0, 0, 0};
        const u32 captured = fastCallStack(start, 0, kCount, buffer);
        EXPECT_EQ(c.replayed ? 1u : 0u, unwindReplayedWalksForTesting() - replayedBefore);
        ASSERT_EQ(c.expected, captured);
        if (captured == 2) {
            EXPECT_EQ(pc, buffer[0]);
        }
        if (captured != 0) {
            EXPECT_EQ(nowhere, buffer[captured - 1]);
        }
    }
}

// ---------------------------------------------------------------------------
// A new stack below frames that stay: a capture at another depth of the same
// callers takes the steps of the last walk from the frame where the two meet
// on, only while every word those steps read holds.

// The chain: outerOnFramePointer (its CFA rests on rbp) calls changingFrame,
// which may overwrite the rbp it saved for its caller and its own return
// address, then middleFrame, then captureAtDepth, whose frame size follows the
// depth, so that each depth starts the capture at another stack pointer.
struct tOuterChange {
    u32 depth = 0;
    u32 count = 10;
    u32 skip = 0;
    std::uintptr_t returnAddress = 0;  // changingFrame's return address while capturing, when not 0
    std::uintptr_t framePointer = 0;   // the rbp it saved for its caller, when not 0
    std::uintptr_t originalReturnAddress = 0;
    tStack ours;
    tStack runtime;
};

__attribute__((noinline)) u32 captureAtDepth(tOuterChange& change)
{
    // Steps of 64 bytes, which no sanitizer's rounding of the size merges.
    auto* pad = static_cast<volatile char*>(alloca(16 + 64 * std::size_t{change.depth}));
    pad[0] = 0;
    change.ours.size = palGetCallStack(change.count, change.skip, change.ours.entries);
    runtimeStackOfCaller(change.skip, change.runtime);
    __asm__ volatile("" ::: "memory");
    return change.ours.size + static_cast<u32>(pad[0]);
}

__attribute__((noinline)) u32 middleFrame(tOuterChange& change)
{
    const u32 result = captureAtDepth(change);
    __asm__ volatile("" ::: "memory");
    return result + 1;
}

// __builtin_frame_address makes the compiler keep rbp as this frame's
// pointer: the rbp saved for the caller lies at frame[0], the return address
// at frame[1]. Both are put back before this frame returns.
__attribute__((noinline)) u32 changingFrame(tOuterChange& change)
{
    auto* frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
    const std::uintptr_t savedFramePointer = frame[0];
    const std::uintptr_t savedReturnAddress = frame[1];
    change.originalReturnAddress = savedReturnAddress;
    if (change.framePointer != 0) frame[0] = change.framePointer;
    if (change.returnAddress != 0) frame[1] = change.returnAddress;
    __asm__ volatile("" ::: "memory");
    const u32 result = middleFrame(change);
    __asm__ volatile("" ::: "memory");
    frame[0] = savedFramePointer;
    frame[1] = savedReturnAddress;
    __asm__ volatile("" ::: "memory");
    return result;
}

__attribute__((noinline)) u32 outerOnFramePointer(tOuterChange& change)
{
    volatile std::size_t size = 48;
    auto* pad = static_cast<volatile char*>(alloca(size));
    pad[0] = 1;
    const u32 result = changingFrame(change);
    return result + static_cast<u32>(pad[0]);
}

// One place that captures through the chain, so that every capture sees the
// same frames above it.
__attribute__((noinline)) tOuterChange captureThroughChain(u32 depth, u32 count, std::uintptr_t returnAddress,
                                                           std::uintptr_t framePointer, u32 skip = 0)
{
    tOuterChange change;
    change.depth = depth;
    change.count = count;
    change.skip = skip;
    change.returnAddress = returnAddress;
    change.framePointer = framePointer;
    outerOnFramePointer(change);
    change.runtime.size = std::min(change.runtime.size, count);
    __asm__ volatile("" ::: "memory");
    return change;
}

TEST_F(CallStackWalk, ANewStackBelowFramesThatStayTakesTheirStepsOnlyWhileTheyHold)
{
    // Return addresses without frame information end the walk right after them.
    static const char data[64] = {};
    const auto nowhere = reinterpret_cast<std::uintptr_t>(data + 8);
    // A frame of two words above the chain for outerOnFramePointer's rbp to
    // point at: its return address leads nowhere.
    volatile std::uintptr_t fakeFrame[2] = {0, nowhere};
    const auto fakeFramePointer = reinterpret_cast<std::uintptr_t>(&fakeFrame[0]);
    u32 depth = 0;
    for (u32 count : {10u, kDeep}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        const auto capture = [&](std::uintptr_t returnAddress, std::uintptr_t framePointer) {
            return captureThroughChain(++depth, count, returnAddress, framePointer);
        };
        // Unchanged, at new depths: the runtime's unwinder agrees, and the
        // walks from the second or third on take the outer steps again.
        const u64 replayedBefore = unwindReplayedWalksForTesting();
        tOuterChange unchanged;
        for (u32 round = 0; round < 6; ++round) {
            unchanged = capture(0, 0);
            ASSERT_GE(unchanged.ours.size, 4u);
            EXPECT_EQ(unchanged.runtime, unchanged.ours) << "round " << round;
        }
        EXPECT_GE(unwindReplayedWalksForTesting() - replayedBefore, 3u);
        // The frames: the return addresses into middleFrame, changingFrame,
        // outerOnFramePointer and captureThroughChain.
        ASSERT_EQ(unchanged.originalReturnAddress, unchanged.ours.entries[2]);

        // Each change right after a walk of the unchanged chain, whose steps
        // the next walk would take; from here on the test calls from another
        // place, so that the frames compared are the chain's own four.
        const auto expectUnchanged = [&](const tOuterChange& again) {
            ASSERT_EQ(unchanged.ours.size, again.ours.size);
            for (u32 i = 0; i < 4; ++i) EXPECT_EQ(unchanged.ours.entries[i], again.ours.entries[i]) << i;
            EXPECT_EQ(again.runtime, again.ours);
        };
        // The rbp outerOnFramePointer's CFA rests on points at the frame
        // above, whose return address leads nowhere.
        expectUnchanged(capture(0, 0));
        const tOuterChange framePointerChanged = capture(0, fakeFramePointer);
        ASSERT_EQ(4u, framePointerChanged.ours.size);
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(unchanged.ours.entries[i], framePointerChanged.ours.entries[i]) << i;
        EXPECT_EQ(nowhere, framePointerChanged.ours.entries[3]);

        // changingFrame returns nowhere: the walk ends there.
        expectUnchanged(capture(0, 0));
        const tOuterChange returnChanged = capture(nowhere, 0);
        ASSERT_EQ(3u, returnChanged.ours.size);
        EXPECT_EQ(unchanged.ours.entries[0], returnChanged.ours.entries[0]);
        EXPECT_EQ(unchanged.ours.entries[1], returnChanged.ours.entries[1]);
        EXPECT_EQ(nowhere, returnChanged.ours.entries[2]);

        // And back as it was.
        expectUnchanged(capture(0, 0));
        expectUnchanged(capture(0, 0));
    }
    // Frames left out before, inside and beyond the steps noted.
    for (u32 skip : {1u, 3u, 12u, 15u, 16u, 40u}) {
        for (u32 round = 0; round < 4; ++round) {
            const tOuterChange skipped = captureThroughChain(++depth, 4, 0, 0, skip);
            EXPECT_EQ(skipped.runtime, skipped.ours) << "skip " << skip << " round " << round;
        }
    }
}

// ---------------------------------------------------------------------------
// Frames whose CFA rests on a callee-saved register other than rbp. On rbx, as
// in the dynamic linker's trampolines, the packed rules follow them; on r12 the
// stack is walked again following every register.
extern "C" u32 callStackRbxFrame(talvenpTest::tProbe probe, void* context);
extern "C" u32 callStackR12Frame(talvenpTest::tProbe probe, void* context);
extern "C" const char callStackR12FrameNoCall[];
#define CALL_STACK_REGISTER_FRAME(name, reg, label)                        \
    ".text\n.globl " name "\n.type " name ", @function\n.p2align 4\n" name \
    ":\n"                                                                  \
    ".cfi_startproc\n"                                                     \
    "pushq %" reg "\n.cfi_adjust_cfa_offset 8\n.cfi_offset %" reg          \
    ", -16\n"                                                              \
    "movq %rsp, %" reg "\n.cfi_def_cfa_register %" reg                     \
    "\n"                                                                   \
    "andq $-32, %rsp\n" /* realigned, as the trampolines do */             \
        label                                                              \
    "movq %rdi, %rax\nmovq %rsi, %rdi\ncall *%rax\n"                       \
    "movq %" reg                                                           \
    ", %rsp\n.cfi_def_cfa_register %rsp\n"                                 \
    "popq %" reg "\n.cfi_adjust_cfa_offset -8\n.cfi_restore %" reg         \
    "\n"                                                                   \
    "ret\n.cfi_endproc\n.size " name ", .-" name "\n"
__asm__(CALL_STACK_REGISTER_FRAME("callStackRbxFrame", "rbx", "")
            CALL_STACK_REGISTER_FRAME("callStackR12Frame", "r12",
                                      ".globl callStackR12FrameNoCall\ncallStackR12FrameNoCall:\n"));

u32 compareBelowRegisterFrame(void* context) { return talvenpTest::callThroughFrames(5, 2, &compareHere, context); }

TEST_F(CallStackWalk, FramesRestingOnRbxAreFollowed)
{
    tComparison comparison;
    talvenpTest::callThroughFrames(
        6, 3, [](void* c) { return callStackRbxFrame(&compareBelowRegisterFrame, c); }, &comparison);
    expectSame(comparison);
}

// A frame whose CFA is stated by the expression of the procedure linkage
// table, which reads the program counter: rsp + 8, plus 8 more where the low
// four bits of the return address are 11 or more, as the call's are here.
extern "C" u32 callStackExpressionFrame(talvenpTest::tProbe probe, void* context);
__asm__(R"(
    .text
    .globl callStackExpressionFrame
    .type callStackExpressionFrame, @function
    .p2align 4
callStackExpressionFrame:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbx, -16
    .cfi_escape 0x0f, 0x0b, 0x77, 0x08, 0x80, 0x00, 0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22
    movq %rdi, %rax
    movq %rsi, %rdi
    .p2align 4, 0x90
    .skip 9, 0x90
    call *%rax
    .cfi_def_cfa %rsp, 16
    popq %rbx
    .cfi_def_cfa_offset 8
    .cfi_restore %rbx
    ret
    .cfi_endproc
    .size callStackExpressionFrame, .-callStackExpressionFrame
)");

TEST_F(CallStackWalk, ExpressionsOfTheFrameInformationAreFolded)
{
    tComparison comparison;
    talvenpTest::callThroughFrames(
        6, 3, [](void* c) { return callStackExpressionFrame(&compareBelowRegisterFrame, c); }, &comparison);
    expectSame(comparison);
}

TEST_F(CallStackWalk, FramesBeyondThePackedRulesAreWalkedWithEveryRegister)
{
    tComparison comparison;
    talvenpTest::callThroughFrames(
        6, 3, [](void* c) { return callStackR12Frame(&compareBelowRegisterFrame, c); }, &comparison);
    expectSame(comparison);

    // At a call site the frame is left to the full walk; elsewhere in it, a
    // return address can only come from a broken chain.
    const auto noCall = reinterpret_cast<std::uintptr_t>(callStackR12FrameNoCall);
    EXPECT_EQ(tFrameRule::kNotACallSite, decodeFrameRule(noCall - 1, false).kind);
    EXPECT_EQ(tFrameRule::kUnhandled, decodeFrameRule(noCall + 8 - 1, false).kind);  // behind "call *%rax"
}

TEST_F(CallStackWalk, RulesComeFromTheFrameInformation)
{
    // A function with variable-size locals keeps a frame pointer: once it is
    // set up, the CFA rests on rbp and the caller's rbp lies below the return
    // address.
    const auto dynamic = reinterpret_cast<std::uintptr_t>(talvenpTest::frameShapeCode(2));
    bool onFramePointer = false;
    for (std::uintptr_t at = 0; at < 64 && !onFramePointer; ++at) {
        const tFrameRule rule = decodeFrameRule(dynamic + at, false);
        ASSERT_EQ(tFrameRule::kStep, rule.kind) << at;
        onFramePointer = rule.cfaBase == tFrameRule::kBaseFp;
        if (onFramePointer) {
            EXPECT_EQ(16, rule.cfaOffset);
            EXPECT_EQ(tFrameRule::kAtCfa, rule.framePointer.how);
            EXPECT_EQ(-16, rule.framePointer.offset);
        }
    }
    EXPECT_TRUE(onFramePointer);
    // Where no frame information exists.
    static const char data[16] = {};
    EXPECT_EQ(tFrameRule::kNoFrameInfo, decodeFrameRule(reinterpret_cast<std::uintptr_t>(data), false).kind);
    EXPECT_EQ(tFrameRule::kNoFrameInfo, decodeFrameRule(16, false).kind);
    // At a function's first instruction the return address sits at the top of
    // the stack.
    const tFrameRule entry = decodeFrameRule(reinterpret_cast<std::uintptr_t>(talvenpTest::frameShapeCode(0)), false);
    EXPECT_EQ(tFrameRule::kStep, entry.kind);
    EXPECT_EQ(tFrameRule::kBaseSp, entry.cfaBase);
    EXPECT_EQ(8, entry.cfaOffset);
    EXPECT_EQ(tFrameRule::kAtCfa, entry.returnAddress.how);
    EXPECT_EQ(-8, entry.returnAddress.offset);
    EXPECT_EQ(tFrameRule::kUnchanged, entry.framePointer.how);
}

// ---------------------------------------------------------------------------
// Signal handlers

// Traps right after a push: the interrupted frame must be read at the trapping
// instruction itself (its CFA includes the push), not one byte before it as a
// return address would be.
extern "C" void callStackTrapAfterPush();
extern "C" const char callStackTrapInstruction[];
__asm__(R"(
    .text
    .globl callStackTrapAfterPush
    .globl callStackTrapInstruction
    .type callStackTrapAfterPush, @function
    .p2align 4
callStackTrapAfterPush:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbx, -16
callStackTrapInstruction:
    ud2
    popq %rbx
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size callStackTrapAfterPush, .-callStackTrapAfterPush
)");

tComparison gInHandler;
std::atomic<bool> gHandled{false};

void compareInHandler(int, siginfo_t*, void* context)
{
    gInHandler.skip = 0;
    talvenpTest::callThroughFrames(8, 5, &compareHere, &gInHandler);
    gHandled = true;
    // Go on behind the trapping instruction.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 2;
}

void trapThroughFrames()
{
    gHandled = false;
    talvenpTest::callThroughFrames(
        4, 1,
        [](void*) -> u32 {
            callStackTrapAfterPush();
            return 0;
        },
        nullptr);
    ASSERT_TRUE(gHandled.load());
}

TEST_F(CallStackWalk, SignalHandlersSeeTheInterruptedStack)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = &compareInHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGILL, &action, &previous));
    trapThroughFrames();
    expectSame(gInHandler);
    // The walk went on through the signal frame, into the interrupted function
    // and beyond it.
    const auto trap = reinterpret_cast<std::uintptr_t>(callStackTrapInstruction);
    const auto at = std::find(gInHandler.ours.begin(), gInHandler.ours.end(), trap);
    ASSERT_NE(gInHandler.ours.end(), at);
    EXPECT_GT(gInHandler.ours.end() - at, 5);

    // On a stack of its own the handler runs outside the thread's stack.
    std::vector<char> alternate(256 * 1024);
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    stack_t previousStack{};
    ASSERT_EQ(0, sigaltstack(&stack, &previousStack));
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ASSERT_EQ(0, sigaction(SIGILL, &action, nullptr));
    trapThroughFrames();
    expectSame(gInHandler);
    EXPECT_NE(gInHandler.ours.end(), std::find(gInHandler.ours.begin(), gInHandler.ours.end(), trap));
    sigaltstack(&previousStack, nullptr);
    sigaction(SIGILL, &previous, nullptr);
}

#ifdef QZPAL_FAST_UNWIND
// A handler may run on an alternate stack much smaller than the walk through
// its signal frame needs (the C library's SIGSTKSZ is 8 KiB). Below the stack
// lies a page that cannot be touched, so that a walk that runs off the stack's
// end ends the child; a stack with room enough sees the interrupted code.
struct tSmallStack {
    std::size_t size;
    bool framesExpected;
};

class CallStackOnASmallAlternateStack : public ::testing::TestWithParam<tSmallStack> {};

std::atomic<u32> gSmallStackCaptured{0};

// A handler with a frame of its own, as handlers have.
void captureOnSmallStack(int)
{
    volatile char own[1024];
    own[0] = 1;
    std::uintptr_t frames[10];
    gSmallStackCaptured = palGetCallStack(10, 0, frames) + own[0] - 1;
}

TEST_P(CallStackOnASmallAlternateStack, ACaptureNeverRunsOffItsEnd)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's frames are larger than the room a capture keeps";
#endif
    const tSmallStack small = GetParam();
    const int code = talvenpTest::exitCodeOfChild([small] {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        auto* area = static_cast<char*>(
            mmap(nullptr, page + small.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (area == MAP_FAILED || mprotect(area, page, PROT_NONE) != 0) return 10;
        stack_t stack{};
        stack.ss_sp = area + page;
        stack.ss_size = small.size;
        if (sigaltstack(&stack, nullptr) != 0) return 11;
        struct sigaction action {};
        action.sa_handler = &captureOnSmallStack;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGUSR1, &action, nullptr) != 0) return 12;
        raise(SIGUSR1);
        return small.framesExpected && gSmallStackCaptured.load() == 0 ? 1 : 0;
    });
    EXPECT_EQ(0, code);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CallStackOnASmallAlternateStack,
                         ::testing::Values(tSmallStack{4 * 1024, false}, tSmallStack{8 * 1024, false},
                                           tSmallStack{32 * 1024, true}),
                         [](const ::testing::TestParamInfo<tSmallStack>& small) {
                             return std::to_string(small.param.size / 1024) + "KiB";
                         });
#endif

// ---------------------------------------------------------------------------
// Loading and unloading

struct tPluginComparison {
    tComparison comparison;
    std::uintptr_t callSite = 0;
};

tPluginComparison compareThroughPlugin(const char* path)
{
    tPluginComparison result;
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, plugin) << dlerror();
    if (plugin == nullptr) return result;
    using tPluginCall = u32 (*)(talvenpTest::tProbe, void*);
    auto call = reinterpret_cast<tPluginCall>(dlsym(plugin, "pluginCall"));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(call));
    if (call != nullptr) {
        call(&compareHere, &result.comparison);
        result.callSite = reinterpret_cast<std::uintptr_t>(call) + 40;
    }
    dlclose(plugin);
    return result;
}

TEST_F(CallStackWalk, CodeLoadedWhereOtherCodeWasIsWalkedByItsOwnFrames)
{
    const tPluginComparison first = compareThroughPlugin(CALL_STACK_PLUGIN_1);
    const tPluginComparison second = compareThroughPlugin(CALL_STACK_PLUGIN_2);
    const tPluginComparison again = compareThroughPlugin(CALL_STACK_PLUGIN_1);
    for (const tPluginComparison* c : {&first, &second, &again}) {
        ASSERT_GE(c->comparison.ours.size, 2u);
        EXPECT_EQ(c->callSite, c->comparison.ours.entries[0]);  // the probe returns into the plugin
        expectSame(c->comparison);
    }
    if (first.callSite != second.callSite) std::printf("the variants were loaded at different addresses\n");
}

#ifdef QZPAL_FAST_UNWIND
using tProbeCall = u32 (*)(talvenpTest::tProbe, void*);

__attribute__((noinline)) u32 callProbeDirectly(talvenpTest::tProbe probe, void* context) { return probe(context); }

// Short captures from one place below call, each compared with the runtime's
// unwinder: how many of them were taken from a remembered walk.
struct tRepeatedCapture {
    u64 remembered = 0;
    u32 matched = 0;
};

__attribute__((noinline)) tRepeatedCapture captureRepeatedlyBelow(tProbeCall call, u32 times)
{
    tRepeatedCapture result;
    for (u32 i = 0; i < times; ++i) {
        tShortComparison comparison;
        const u64 before = unwindRememberedWalksForTesting();
        call(&compareShortHere, &comparison);
        result.remembered += unwindRememberedWalksForTesting() - before;
        if (comparison.ours.size == 10 && comparison.runtime == comparison.ours) ++result.matched;
    }
    return result;
}

// A walk through an object that was unloaded is not taken again, even when the
// same object comes back at the same address and the stack holds the same
// words; a walk through code the program started with is, whatever was loaded
// and unloaded meanwhile.
TEST_F(CallStackWalk, RememberedWalksOutliveOnlyUnloadsOfOtherCode)
{
    std::uintptr_t loadedAt[2] = {};
    for (u32 round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        void* plugin = dlopen(CALL_STACK_PLUGIN_1, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, plugin) << dlerror();
        auto call = reinterpret_cast<tProbeCall>(dlsym(plugin, "pluginCall"));
        ASSERT_NE(nullptr, reinterpret_cast<void*>(call));
        loadedAt[round] = reinterpret_cast<std::uintptr_t>(call);
        // Of three captures from one place at least the last is taken from
        // memory; after the reload the capture through the object is walked
        // anew, the one through code that stays is not.
        const tRepeatedCapture throughPlugin = captureRepeatedlyBelow(call, round == 0 ? 3 : 1);
        const tRepeatedCapture direct = captureRepeatedlyBelow(&callProbeDirectly, round == 0 ? 3 : 1);
        dlclose(plugin);
        EXPECT_EQ(round == 0 ? 3u : 1u, throughPlugin.matched);
        EXPECT_EQ(round == 0 ? 3u : 1u, direct.matched);
        if (round == 0) {
            EXPECT_GE(throughPlugin.remembered, 1u);
            EXPECT_GE(direct.remembered, 1u);
        } else {
            EXPECT_EQ(0u, throughPlugin.remembered);
            EXPECT_EQ(1u, direct.remembered);
        }
    }
    if (loadedAt[0] != loadedAt[1]) std::printf("the object came back at another address\n");
}

// Two variants of an object loaded in turn at one address, each walked from the
// same start with nothing in between: what the walk of the first kept (the
// rules along its path among it) must not be taken for the second.
TEST_F(CallStackWalk, AWalkFromTheSameStartFollowsTheObjectNowLoaded)
{
    std::uintptr_t loadedAt[2] = {};
    for (u32 variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(testing::Message() << "variant " << variant + 1);
        void* plugin = dlopen(variant == 0 ? CALL_STACK_PLUGIN_1 : CALL_STACK_PLUGIN_2, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, plugin) << dlerror();
        auto call = reinterpret_cast<tProbeCall>(dlsym(plugin, "pluginCall"));
        ASSERT_NE(nullptr, reinterpret_cast<void*>(call));
        loadedAt[variant] = reinterpret_cast<std::uintptr_t>(call);
        tShortComparison comparison;
        call(&compareShortHere, &comparison);
        dlclose(plugin);
        EXPECT_EQ(10u, comparison.ours.size);
        EXPECT_EQ(comparison.runtime, comparison.ours);
    }
    if (loadedAt[0] != loadedAt[1]) std::printf("the variants were loaded at different addresses\n");
}

// The C library does not give the lock of its list of loaded objects back in
// the child of a fork: a process with threads forks while another thread goes
// through that list. The child captures through an object whose frames the
// parent walked before and through one it never walked, and finds the
// runtime's frames each time instead of waiting for the lock.
int stayInObjectList(dl_phdr_info*, std::size_t, void*)
{
    talvenpTest::tHold::holdHere();
    return 1;
}

// In the forked child: 0 when every capture matched the runtime's unwinder,
// and walks through code that stays are still taken from memory.
int captureThroughObjectsInChild(tProbeCall walkedBefore, tProbeCall neverWalked)
{
    const tProbeCall calls[] = {walkedBefore, neverWalked, walkedBefore, neverWalked};
    for (int i = 0; i < 4; ++i) {
        tComparison comparison;
        calls[i](&compareHere, &comparison);
        if (comparison.runtime.size < 2 || !(comparison.runtime == comparison.ours) ||
            !(comparison.runtime == comparison.fast))
            return 10 + i;
    }
    const tRepeatedCapture direct = captureRepeatedlyBelow(&callProbeDirectly, 3);
    if (direct.matched != 3) return 20;
    return direct.remembered >= 1 ? 0 : 21;
}

TEST_F(CallStackWalk, AChildForkedWhileTheObjectListIsHeldCapturesThroughLoadedCode)
{
    void* plugins[2] = {dlopen(CALL_STACK_PLUGIN_1, RTLD_NOW | RTLD_LOCAL),
                        dlopen(CALL_STACK_PLUGIN_2, RTLD_NOW | RTLD_LOCAL)};
    ASSERT_NE(nullptr, plugins[0]) << dlerror();
    ASSERT_NE(nullptr, plugins[1]) << dlerror();
    auto walkedBefore = reinterpret_cast<tProbeCall>(dlsym(plugins[0], "pluginCall"));
    auto neverWalked = reinterpret_cast<tProbeCall>(dlsym(plugins[1], "pluginCall"));
    ASSERT_NE(nullptr, reinterpret_cast<void*>(walkedBefore));
    ASSERT_NE(nullptr, reinterpret_cast<void*>(neverWalked));
    for (int i = 0; i < 2; ++i) {
        tComparison comparison;
        walkedBefore(&compareHere, &comparison);
        expectSame(comparison);
    }
    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [] { dl_iterate_phdr(stayInObjectList, nullptr); },
        [&] { return captureThroughObjectsInChild(walkedBefore, neverWalked); }, std::chrono::seconds(10));
    EXPECT_EQ(0, code) << "(" << talvenpTest::kChildHung << ": the child hung)";
    // The parent, which has the lock again, still walks both.
    for (tProbeCall call : {walkedBefore, neverWalked}) {
        tComparison comparison;
        call(&compareHere, &comparison);
        expectSame(comparison);
    }
    dlclose(plugins[1]);
    dlclose(plugins[0]);
}
#endif

// ---------------------------------------------------------------------------
// Broken chains

// Calls palGetCallStack while this frame's return address and saved rbp hold
// the given values, then puts them back. __builtin_frame_address makes the
// compiler keep rbp as this frame's pointer: the saved rbp lies at frame[0],
// the return address at frame[1].
__attribute__((noinline)) u32 captureWithBrokenChain(std::uintptr_t returnAddress, std::uintptr_t framePointer,
                                                     std::uintptr_t* buffer, u32 count)
{
    auto* frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
    const std::uintptr_t savedFramePointer = frame[0];
    const std::uintptr_t savedReturnAddress = frame[1];
    frame[0] = framePointer;
    frame[1] = returnAddress;
    __asm__ volatile("" ::: "memory");
    const u32 captured = palGetCallStack(count, 0, buffer);
    __asm__ volatile("" ::: "memory");
    frame[0] = savedFramePointer;
    frame[1] = savedReturnAddress;
    __asm__ volatile("" ::: "memory");
    return captured;
}

// A capture on a broken chain ends without fault, fills at most the count and
// zeroes the rest.
u32 captureBroken(std::uintptr_t returnAddress, std::uintptr_t framePointer)
{
    constexpr u32 kCount = 64;
    std::uintptr_t buffer[kCount + 1];
    for (std::uintptr_t& entry : buffer) entry = 0x5A5A;
    const u32 captured = captureWithBrokenChain(returnAddress, framePointer, buffer, kCount);
    EXPECT_LE(captured, kCount);
    for (u32 i = captured; i < kCount; ++i) EXPECT_EQ(0u, buffer[i]);
    EXPECT_EQ(0x5A5Au, buffer[kCount]);
    if (captured > 0) {
        EXPECT_EQ(returnAddress, buffer[0]);
    }
    return captured;
}

TEST_F(CallStackWalk, BrokenReturnChainsEndWithoutFault)
{
    static const char data[64] = {};
    const auto dataAddress = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t local = 0;
    const auto stackAddress = reinterpret_cast<std::uintptr_t>(&local);

    // Return addresses that lead nowhere end the walk right after them.
    EXPECT_EQ(0u, captureBroken(0, 0));
    for (std::uintptr_t nowhere : {std::uintptr_t{1}, std::uintptr_t{0xDEADBEEF}, ~std::uintptr_t{0},
                                   std::uintptr_t{0xFFFF800000000000}, dataAddress, stackAddress})
        EXPECT_EQ(1u, captureBroken(nowhere, 0)) << std::hex << nowhere;
    // Inside a frame beyond the walker but behind no call: not handed on.
    EXPECT_EQ(1u, captureBroken(reinterpret_cast<std::uintptr_t>(callStackR12FrameNoCall), stackAddress));

    // Every address inside the frame shapes, with frame pointers that lie
    // outside the stack, at its edges, or in the middle of it.
    std::vector<std::uintptr_t> framePointers = {0,
                                                 8,
                                                 dataAddress,
                                                 ~std::uintptr_t{0} - 7,
                                                 stackAddress,
                                                 stackAddress + 1,
                                                 stackAddress - 4096,
                                                 stackAddress + (1u << 20)};
    for (u32 shape = 0; talvenpTest::frameShapeCode(shape) != nullptr; ++shape) {
        const auto code = reinterpret_cast<std::uintptr_t>(talvenpTest::frameShapeCode(shape));
        for (std::uintptr_t at = 1; at < 160; ++at)
            for (std::uintptr_t fp : framePointers) captureBroken(code + at, fp);
    }
}

TEST_F(CallStackWalk, GarbageOnTheStackEndsWithoutFault)
{
    // A region of the stack filled with words that look like return addresses
    // into the frame shapes, pointers into the region itself and noise; broken
    // chains are led into it through the saved rbp.
    std::uintptr_t region[1024];
    const auto regionStart = reinterpret_cast<std::uintptr_t>(region);
    std::mt19937_64 random(20261222);
    std::vector<std::uintptr_t> code;
    for (u32 shape = 0; talvenpTest::frameShapeCode(shape) != nullptr; ++shape)
        code.push_back(reinterpret_cast<std::uintptr_t>(talvenpTest::frameShapeCode(shape)));
    const auto word = [&]() -> std::uintptr_t {
        switch (random() % 4) {
            case 0:
                return code[random() % code.size()] + random() % 160;
            case 1:
                return regionStart + (random() % sizeof region);
            case 2:
                return static_cast<std::uintptr_t>(random());
            default:
                return random() % 512;
        }
    };
    for (u32 round = 0; round < 300; ++round) {
        for (std::uintptr_t& entry : region) entry = word();
        __asm__ volatile("" : : "r"(region) : "memory");
        captureBroken(code[random() % code.size()] + random() % 160, regionStart + random() % sizeof region);
    }
}

#endif  // QZPAL_FAST_UNWIND

[[gnu::noinline]] void codeOfTheExecutable() { __asm__ volatile(""); }

// The executable and the libraries the program started with are never
// unloaded; what dlopen brought, and data, is not such code.
TEST(CodeThatStaysLoaded, IsToldFromCodeThatMayBeUnloaded)
{
    void* plugin = dlopen(CALL_STACK_PLUGIN_1, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, plugin) << dlerror();
    void* pluginCode = dlsym(plugin, "pluginCall");
    ASSERT_NE(nullptr, pluginCode);
    static int notCode = 0;
    const struct {
        const char* what;
        const void* address;
        bool staying;
    } cases[] = {
        {"the executable", reinterpret_cast<const void*>(&codeOfTheExecutable), true},
        {"the C library", reinterpret_cast<const void*>(&std::strlen), true},
        {"the C++ runtime", reinterpret_cast<const void*>(&_Unwind_Backtrace), true},
        {"an object loaded with dlopen", pluginCode, false},
        {"data of the executable", &notCode, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.staying, palCodeStaysLoaded(c.address)) << c.what;
    dlclose(plugin);
}

}  // namespace
