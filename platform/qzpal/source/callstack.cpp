#include <qzpal/callstack.h>

#include <unwind.h>

namespace {

struct tWalk {
    std::uintptr_t* buffer;
    u32 count;
    u32 toSkip;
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
__attribute__((noinline)) u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept
{
    if (buffer == nullptr || count == 0) return 0;
    for (u32 i = 0; i < count; ++i) buffer[i] = 0;
    // The unwinder's first frame is this function itself; the caller's stack
    // begins with the return address into the caller.
    tWalk walk{buffer, count, skip + 1, 0};
    _Unwind_Backtrace(collect, &walk);
    return walk.captured;
}
