#include <qzpal/callstack.h>

#include <unwind.h>

#include "unwindInternal.h"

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

// Frames seen from here: this function, the function that called it, and then
// what that function wants, beginning with its own return address. On x86-64 the
// fast walker takes them from the call-frame information directly; whatever it
// does not interpret is left to the runtime's unwinder, which gives the same
// addresses at its own, far higher cost.
__attribute__((noinline)) u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept
{
    if (buffer == nullptr || count == 0) return 0;
    for (u32 i = 0; i < count; ++i) buffer[i] = 0;
    u32 captured;
#ifdef QZPAL_FAST_UNWIND
    tUnwindRegisters here;
    qzpalUnwindCaptureCaller(&here);
    captured = unwindRuntimeForced() ? kUnwindNeedsRuntime : fastCallStack(here, u64{skip} + 1, count, buffer);
    if (captured == kUnwindNeedsRuntime) {
        for (u32 i = 0; i < count; ++i) buffer[i] = 0;
        captured = runtimeCallStack(count, u64{skip} + 3, buffer);
    }
#else
    // runtimeCallStack's own frame, this function and its caller.
    captured = runtimeCallStack(count, u64{skip} + 3, buffer);
#endif
    // Keeps the calls above from becoming tail calls, which would take this
    // function's frame off the stack and so shift every frame counted above.
    __asm__ volatile("" ::: "memory");
    return captured;
}
