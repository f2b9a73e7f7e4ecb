// Captures where a fault would end the program: on a frame chain whose saved
// rbp was overwritten, in a signal handler on the alternate signal stack, on a
// coroutine's stack, below a frame the walker follows by every register, and
// in the handler of a stack overflow. Each runs in a child process, which
// captures and ends normally; a fault would end it by its signal.
#include <gtest/gtest.h>
#include <qzpal/callstack.h>

#include "unwindInternal.h"

#include <alloca.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#ifdef QZPAL_FAST_UNWIND

// In callStackTest.cpp: a frame whose CFA rests on r12 while it calls probe.
extern "C" u32 callStackR12Frame(u32 (*probe)(void*), void* context);

namespace {

// Runs body in a child process and expects it to exit with status 0.
template <class tBody>
void expectChildExitsCleanly(tBody body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) _exit(body());
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

constexpr u32 kCount = 64;

// A chain whose outer frame rests its CFA on rbp, and the frame below it
// overwrites the rbp saved for it with badFramePointer before calling below.
struct tBrokenChain {
    std::uintptr_t badFramePointer;
    u32 (*below)(void*);
    void* context;
};

// __builtin_frame_address makes the compiler keep rbp as this frame's
// pointer: the rbp saved for the caller lies at frame[0]. It is put back
// before this frame returns.
__attribute__((noinline)) u32 smashingFrame(const tBrokenChain& chain)
{
    auto* frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
    const std::uintptr_t saved = frame[0];
    frame[0] = chain.badFramePointer;
    __asm__ volatile("" ::: "memory");
    const u32 result = chain.below(chain.context);
    __asm__ volatile("" ::: "memory");
    frame[0] = saved;
    __asm__ volatile("" ::: "memory");
    return result;
}

// Locals of a size known only at run time keep the CFA on rbp.
__attribute__((noinline)) u32 outerFrame(const tBrokenChain& chain)
{
    volatile std::size_t size = 64;
    auto* pad = static_cast<volatile char*>(alloca(size));
    pad[0] = 1;
    const u32 result = smashingFrame(chain);
    return result + static_cast<u32>(pad[0]);
}

// A page nothing may read: a saved rbp pointing there.
void* noAccessPage()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : page;
}

struct tBadFramePointer {
    const char* what;
    bool noAccess;  // into a page without access, else 0x4141414141414141
};
const tBadFramePointer kBadFramePointers[] = {{"0x4141414141414141", false}, {"a page without access", true}};

std::uintptr_t badFramePointer(const tBadFramePointer& bad)
{
    if (!bad.noAccess) return 0x4141414141414141u;
    return reinterpret_cast<std::uintptr_t>(noAccessPage()) + 0x100;
}

// A capture below the chain: the frames it got, and what its first one must be.
struct tCapture {
    std::uintptr_t frames[kCount];
    u32 captured;
    std::uintptr_t expectedFirst;
};

__attribute__((noinline)) u32 captureHere(void* context)
{
    auto* capture = static_cast<tCapture*>(context);
    capture->expectedFirst = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    capture->captured = palGetCallStack(kCount, 0, capture->frames);
    __asm__ volatile("" ::: "memory");
    return capture->captured;
}

// 0 when the capture holds at least `frames` frames, begins where it must and
// zeroes what it left.
int judge(const tCapture& capture, u32 frames)
{
    if (capture.captured < frames || capture.captured > kCount) return 3;
    if (capture.frames[0] != capture.expectedFirst) return 4;
    for (u32 i = capture.captured; i < kCount; ++i)
        if (capture.frames[i] != 0) return 5;
    return 0;
}

// ---------------------------------------------------------------------------
// A fault handler on the alternate signal stack captures through the kernel's
// signal frame into the interrupted code and on into the broken chain.

std::uintptr_t gHandlerFrames[kCount];

// Exits 0 when the interrupted instruction is among the frames and the two
// frames of the chain below the broken rbp follow it.
void captureInFaultHandler(int, siginfo_t*, void* context)
{
    const auto pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    const u32 captured = palGetCallStack(kCount, 0, gHandlerFrames);
    for (u32 i = 0; i < captured; ++i) {
        if (gHandlerFrames[i] == pc) _exit(i + 2 < captured ? 0 : 4);
    }
    _exit(3);
}

bool handleFaultsOnAlternateStack(void (*handler)(int, siginfo_t*, void*))
{
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    if (sigaltstack(&stack, nullptr) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, nullptr) == 0 && sigaction(SIGBUS, &action, nullptr) == 0;
}

__attribute__((noinline)) u32 faultHere(void* page)
{
    *static_cast<volatile int*>(page) = 1;
    return 0;
}

TEST(CallStackBrokenChain, AFaultHandlerOnTheAlternateStackCapturesThroughTheSignalFrame)
{
    for (const tBadFramePointer& bad : kBadFramePointers) {
        SCOPED_TRACE(bad.what);
        expectChildExitsCleanly([&bad] {
            void* page = noAccessPage();
            if (page == nullptr || !handleFaultsOnAlternateStack(&captureInFaultHandler)) return 2;
            const tBrokenChain chain{badFramePointer(bad), &faultHere, page};
            outerFrame(chain);
            return 6;  // the fault did not happen
        });
    }
}

// ---------------------------------------------------------------------------
// A coroutine on a stack from the heap, whose bounds nothing records.

struct tCoroutine {
    tBrokenChain chain;
    tCapture capture;
    ucontext_t caller;
    ucontext_t own;
};
tCoroutine* gCoroutine = nullptr;

void coroutineBody() { outerFrame(gCoroutine->chain); }

TEST(CallStackBrokenChain, ACoroutineOnAHeapStackCapturesWhatItCanRead)
{
    for (const tBadFramePointer& bad : kBadFramePointers) {
        SCOPED_TRACE(bad.what);
        expectChildExitsCleanly([&bad] {
            constexpr std::size_t kStackSize = 256 * 1024;
            static tCoroutine coroutine;
            gCoroutine = &coroutine;
            void* stack = std::malloc(kStackSize);
            if (stack == nullptr || getcontext(&coroutine.own) != 0) return 2;
            coroutine.chain = {badFramePointer(bad), &captureHere, &coroutine.capture};
            coroutine.own.uc_stack.ss_sp = stack;
            coroutine.own.uc_stack.ss_size = kStackSize;
            coroutine.own.uc_link = &coroutine.caller;
            makecontext(&coroutine.own, &coroutineBody, 0);
            if (swapcontext(&coroutine.caller, &coroutine.own) != 0) return 2;
            // The capturing frame, the smashing one and the outer one.
            return judge(coroutine.capture, 2);
        });
    }
}

// ---------------------------------------------------------------------------
// A frame whose CFA rests on r12 between the capture and the broken chain:
// the walker follows every register there.

u32 belowR12Frame(void* context) { return callStackR12Frame(&captureHere, context); }

TEST(CallStackBrokenChain, AFrameRestingOnR12AboveABrokenChainIsWalkedWithoutFault)
{
    for (const tBadFramePointer& bad : kBadFramePointers) {
        SCOPED_TRACE(bad.what);
        expectChildExitsCleanly([&bad] {
            tCapture capture{};
            const tBrokenChain chain{badFramePointer(bad), &belowR12Frame, &capture};
            outerFrame(chain);
            // Into the r12 frame, into belowR12Frame, into smashingFrame.
            return judge(capture, 3);
        });
    }
}

// ---------------------------------------------------------------------------
// A thread that overflows its stack; its fault handler runs on the alternate
// signal stack and captures the overflowed stack.

// Exits 0 when the interrupted instruction is followed by frames of the
// recursion, each returning to the same place.
void captureOverflowInHandler(int, siginfo_t*, void* context)
{
    const auto pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    const u32 captured = palGetCallStack(kCount, 0, gHandlerFrames);
    for (u32 i = 0; i < captured; ++i) {
        if (gHandlerFrames[i] != pc) continue;
        constexpr u32 kRecursion = 16;
        if (i + 1 + kRecursion >= captured) _exit(4);
        for (u32 k = 2; k <= kRecursion; ++k)
            if (gHandlerFrames[i + k] != gHandlerFrames[i + 1]) _exit(5);
        _exit(0);
    }
    _exit(3);
}

volatile u32 gRecursionEnd = ~u32{0};  // never reached

__attribute__((noinline)) u32 recurse(u32 depth)
{
    if (depth == gRecursionEnd) return 0;
    volatile char area[512];
    area[0] = static_cast<char>(depth);
    const u32 below = recurse(depth + 1);
    return below + static_cast<u32>(area[0]);
}

void* overflowingThread(void*)
{
    if (!handleFaultsOnAlternateStack(&captureOverflowInHandler)) _exit(2);
    recurse(0);
    return nullptr;
}

TEST(CallStackBrokenChain, AStackOverflowIsCapturedFromTheAlternateStack)
{
    expectChildExitsCleanly([] {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 128 * 1024);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &overflowingThread, nullptr) != 0) return 2;
        pthread_join(thread, nullptr);
        return 6;  // the overflow did not happen
    });
}

}  // namespace

#endif  // QZPAL_FAST_UNWIND
