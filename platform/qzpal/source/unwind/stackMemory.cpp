#include "stackMemory.h"

#ifdef QZPAL_FAST_UNWIND

#include <pthread.h>

#include <cstddef>

// The C library's record of where the initial thread's stack began.
extern "C" void* __libc_stack_end;

namespace qzpalUnwind {

__thread tStackBounds tlsStack = {0, 0, 0, 0};

namespace {

// The initial thread's stack, near its top: from the top its frames began at
// down to 8 MiB below it. The kernel keeps other mappings at least 128 MiB
// below that top, so an address of this range that lies above the stack
// pointer is part of the stack. Found without allocating, so that a signal
// handler of the initial thread can learn it too; a deeper stack pointer, or
// another thread, asks the C library.
bool initialThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kSpan = std::uintptr_t{8} << 20;
    const auto stackEnd = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
    if (stackEnd <= kSpan) return false;
    const std::uintptr_t top = (stackEnd | (kPage - 1)) + 1;
    if (sp >= top || sp < top - kSpan) return false;
    bounds.low = top - kSpan;
    bounds.high = top;
    bounds.state = 1;
    return true;
}

}  // namespace

__attribute__((noinline)) void learnThreadStack(std::uintptr_t sp, tStackBounds& bounds) noexcept
{
    if (initialThreadStack(sp, bounds)) return;
    bounds.state = 2;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0 && size != 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(address);
        bounds.high = bounds.low + size;
        bounds.state = bounds.high > bounds.low ? 1 : 2;
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace qzpalUnwind

#endif
