#include <qzpal/callstack.h>

#include "unwindInternal.h"

#include <cstddef>
#include <unwind.h>

namespace {

struct tWalk {
    std::uintptr_t* buffer;
    u32 count;
    u64 toSkip;
    u32 captured;
};

_Unwind_Reason_Code collect(_Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<tWalk*>(argument);
    const std::uintptr_t ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    if (ip == 0) return _URC_END_OF_STACK;
    if (walk->toSkip > 0) {
        --walk->toSkip;
        return _URC_NO_REASON;
    }
    walk->buffer[walk->captured++] = ip;
    return walk->captured == walk->count ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// The unwinder of the C++ runtime follows the call-frame information, so it also
// walks code built without frame pointers, and it is the process's own unwinder.
// Its first frame is this function itself.
__attribute__((noinline)) u32 runtimeCallStack(u32 count, u64 framesToSkip, std::uintptr_t* buffer) noexcept
{
    tWalk walk{buffer, count, framesToSkip, 0};
    _Unwind_Backtrace(collect, &walk);
    return walk.captured;
}

#ifdef QZPAL_FAST_UNWIND

// The walk begins with the frame of palGetCallStack's caller, from that
// frame's registers as they are at the call, which the entry hands over. The
// runtime's unwinder walks only when a test asks for it: it reads whatever a
// frame chain points to, so a broken chain would make it fault.
extern "C" __attribute__((noinline, used, visibility("hidden"))) u32 qzpalGetCallStackFrom(
    u32 count, u32 skip, std::uintptr_t* buffer, const tUnwindRegisters* caller) noexcept
{
    if (buffer == nullptr || count == 0) return 0;
    u32 captured = 0;
    if (!unwindRuntimeForced()) {
        captured = fastCallStack(*caller, skip, count, buffer);
    } else {
        // runtimeCallStack's own frame, this function, the entry and its caller.
        captured = runtimeCallStack(count, u64{skip} + 4, buffer);
    }
    // Entries beyond the stack's end are 0; the walks wrote only the others.
    for (u32 i = captured; i < count; ++i) buffer[i] = 0;
    // Keeps the call above from becoming a tail call, which would take this
    // function's frame off the stack and so shift every frame counted above.
    __asm__ volatile("" ::: "memory");
    return captured;
}

// palGetCallStack itself is the entry in unwind/entry.S: it hands the
// caller's registers to qzpalGetCallStackFrom.
static_assert(sizeof(u32) == 4 && sizeof(std::uintptr_t) == 8,
              "the entry's mangled name is palGetCallStack(unsigned, unsigned, unsigned long*)");
static_assert(offsetof(tUnwindRegisters, pc) == 0 && offsetof(tUnwindRegisters, sp) == 8 &&
                  offsetof(tUnwindRegisters, fp) == 16 && offsetof(tUnwindRegisters, bx) == 24 &&
                  offsetof(tUnwindRegisters, r12) == 32 && offsetof(tUnwindRegisters, r15) == 56 &&
                  sizeof(tUnwindRegisters) == 64,
              "the entries write pc, sp, rbp, rbx and r12 to r15 at these offsets");

#else

// Frames seen from here: this function, the function that called it, and then
// what that function wants, beginning with its own return address.
__attribute__((noinline)) u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept
{
    if (buffer == nullptr || count == 0) return 0;
    for (u32 i = 0; i < count; ++i) buffer[i] = 0;
    // runtimeCallStack's own frame, this function and its caller.
    const u32 captured = runtimeCallStack(count, u64{skip} + 3, buffer);
    __asm__ volatile("" ::: "memory");  // no tail call: this frame is counted
    return captured;
}

#endif
