#pragma once
// The memory a walk may read: the calling thread's stack.
#include "common.h"

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// Bounds of the calling thread's stack, learned once per thread, and how many
// of the thread's walks were remembered ones (for tests).
struct tStackBounds {
    std::uintptr_t low;
    std::uintptr_t high;
    u64 rememberedWalks;
    u8 state;  // 0 not yet asked, 1 known, 2 not to be had
};
// Read on every capture. The library is often loaded with dlopen, so it keeps
// the general TLS model, which never runs out of the loader's static TLS space;
// GCC builds the files that read it with TLS descriptors, which reach the
// variable without a call into the dynamic linker once the thread has it.
extern __thread tStackBounds tlsStack;

void learnThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept;

// The stack's top, when sp lies in the calling thread's stack.
inline bool threadStackTop(std::uintptr_t sp, std::uintptr_t& high) noexcept
{
    tStackBounds& bounds = tlsStack;
    if (__builtin_expect(bounds.state == 0, 0)) learnThreadStack(sp, bounds);
    high = bounds.high;
    return bounds.state == 1 && sp >= bounds.low && sp < bounds.high;
}

// A word of the stack, read without alignment assumption and without the
// address checks of the sanitizers: the caller has checked the address against
// the thread's stack, but a broken frame chain may lead anywhere within it.
using tUnalignedWord __attribute__((aligned(1), may_alias)) = std::uintptr_t;

__attribute__((no_sanitize_address)) inline std::uintptr_t readStackWord(std::uintptr_t address) noexcept
{
    return *reinterpret_cast<const volatile tUnalignedWord*>(address);
}

}  // namespace qzpalUnwind

#endif
