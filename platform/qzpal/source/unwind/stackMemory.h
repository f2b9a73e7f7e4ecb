#pragma once
// The memory a walk may read. A walk that starts on the calling thread's stack
// or on its alternate signal stack reads that stack from the start's stack
// pointer up to the stack's top, all of it in use and so mapped. Anywhere else
// (a coroutine's stack, or the stack a signal frame leads to) a word is read
// only once a probe that cannot fault has found its page readable; a stack is
// one mapping, so a readable page of a known stack vouches for the rest of it
// up to its top.
#include "common.h"

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// The frames a walk from one start went through on this thread: each
// frame's return address and its packed rule, valid for the load epoch noted
// (kPermanentEpoch while every rule is of code that is never unloaded).
// A later walk from the same start through the same frames, from another
// stack pointer, takes the rules from here: where the next rule does not
// hang on the return address just read, the processor runs ahead to the next
// frame's loads instead of waiting for a table lookup.
constexpr u32 kPathFrames = 16;
constexpr u32 kPaths = 4;

// What the last walk along a path on the thread's own stack met at each frame
// it stepped over. A later walk along the same path that comes to a frame at
// the stack pointer that one came to it at finds the callers of the frames
// above it again where every word those steps depended on still holds: it
// compares these words, which it loads independently of one another, instead
// of following the chain one step after the other. A thread keeps the steps
// of one walk: the thread's storage comes out of the stack of every thread,
// which may be small.
constexpr u8 kNoStep = 0xFF;
static_assert(kPathFrames < 32 && kPathFrames < kNoStep, "the steps of a path are told apart by the bits of a u32");
struct tPathSteps {
    std::uintptr_t cfa[kPathFrames];     // the caller's stack pointer
    std::uintptr_t caller[kPathFrames];  // the return address read: the caller's pc
    std::uintptr_t slot[kPathFrames];    // where it lay
    // Where the CFA of the step rests on rbp only (onFramePointer), the only
    // steps whose rbp is compared: rbp at the frame, and the last step before
    // that loaded it, or kNoStep.
    std::uintptr_t fp[kPathFrames];
    u8 fpFrom[kPathFrames];
    u32 onFramePointer;  // bit j: the CFA of step j rests on rbp
    u32 belowFrame;      // bit j: step j read below the frame's stack pointer
};

struct tWalkPath {
    std::uintptr_t start;
    u32 epoch;
    u32 frames;  // entries valid from the first
    std::uintptr_t pc[kPathFrames];
    u64 first[kPathFrames];
    u64 second[kPathFrames];
    // The steps the thread keeps (tStackBounds::steps) that are of this
    // path, from the first frame on, and the stack pointer the walk that
    // took them started from.
    u32 steps;
    std::uintptr_t startSp;
    u64 replayed;  // walks that took these steps (for tests)
};

// What a thread keeps of its walks: the bounds of its stack, learned once,
// how many of its walks were remembered ones (for tests), its paths and the
// steps of its last walk along one of them.
struct tStackBounds {
    std::uintptr_t low;
    std::uintptr_t high;
    u64 rememberedWalks;
    u8 state;      // 0 not yet asked, 1 known, 2 not to be had
    bool walking;  // a walk is under way: a signal handler's walk leaves the paths alone
    tWalkPath paths[kPaths];
    tWalkPath* stepsOf;  // the path the steps are of, if any
    tPathSteps steps;
};
// Read on every capture. The library is often loaded with dlopen, so it keeps
// the general TLS model, which never runs out of the loader's static TLS space;
// GCC builds the files that read it with TLS descriptors, which reach the
// variable without a call into the dynamic linker once the thread has it.
extern __thread tStackBounds tlsStack;

void learnThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept;

// The stack's top, when sp lies in the calling thread's stack.
inline bool threadStackTop(std::uintptr_t sp, std::uintptr_t& high, tStackBounds& bounds) noexcept
{
    if (__builtin_expect(bounds.state == 0, 0)) learnThreadStack(sp, bounds);
    high = bounds.high;
    return bounds.state == 1 && sp >= bounds.low && sp < bounds.high;
}

inline bool threadStackTop(std::uintptr_t sp, std::uintptr_t& high) noexcept
{
    return threadStackTop(sp, high, tlsStack);
}

// A word of the stack, read without alignment assumption and without the
// address checks of the sanitizers: the caller has proven the address
// readable, but a broken frame chain may lead anywhere within a stack.
using tUnalignedWord __attribute__((aligned(1), may_alias)) = std::uintptr_t;

__attribute__((no_sanitize_address)) inline std::uintptr_t readStackWord(std::uintptr_t address) noexcept
{
    return *reinterpret_cast<const volatile tUnalignedWord*>(address);
}

// Stretches of memory a walk has proven readable, beyond the one it reads
// fast (tWalk), and what it knows of the alternate signal stack.
struct tReadableMemory {
    static constexpr u32 kStretches = 4;
    std::uintptr_t low[kStretches];
    std::uintptr_t high[kStretches];
    u32 stretches = 0;
    u32 replaced = 0;
    bool probing = false;  // words outside the stretches may be proven by a probe
    bool alternateAsked = false;
    std::uintptr_t alternateLow = 0;
    std::uintptr_t alternateHigh = 0;
};

// Where the stack holding sp ends: the calling thread's stack or its alternate
// signal stack; 0 when sp lies in neither.
std::uintptr_t knownStackTop(std::uintptr_t sp, tReadableMemory& memory) noexcept;

// Whether the word at address may be read: it lies in a stretch proven
// before, or a probe finds it readable now (only while probing). On success
// low and high bound the stretch that holds it.
bool proveReadable(std::uintptr_t address, tReadableMemory& memory, std::uintptr_t& low, std::uintptr_t& high) noexcept;

// Whether a byte can be read, asked of the kernel, which answers instead of
// faulting; errno is kept.
bool probeReadable(std::uintptr_t address) noexcept;

}  // namespace qzpalUnwind

#endif
