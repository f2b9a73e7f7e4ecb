#include "stackMemory.h"

#ifdef QZPAL_FAST_UNWIND

#include <cerrno>
#include <cstddef>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

// The C library's record of where the initial thread's stack began.
extern "C" void* __libc_stack_end;

namespace qzpalUnwind {

__thread tStackBounds tlsStack = {};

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
    // The C library's answer allocates memory. A handler on the alternate
    // signal stack (a crash handler, say) may have interrupted the allocator
    // itself: there, the bounds are left to be learned by a later capture,
    // and this walk proves the thread's stack page by page.
    stack_t alternate{};
    const int saved = errno;
    const bool onAlternate = sigaltstack(nullptr, &alternate) == 0 && (alternate.ss_flags & SS_ONSTACK) != 0;
    errno = saved;
    if (onAlternate) return;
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

std::uintptr_t knownStackTop(std::uintptr_t sp, tReadableMemory& memory) noexcept
{
    std::uintptr_t high = 0;
    if (threadStackTop(sp, high)) return high;
    if (!memory.alternateAsked) {
        memory.alternateAsked = true;
        stack_t alternate{};
        const int saved = errno;
        if (sigaltstack(nullptr, &alternate) == 0 && (alternate.ss_flags & SS_DISABLE) == 0) {
            memory.alternateLow = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
            memory.alternateHigh = memory.alternateLow + alternate.ss_size;
        }
        errno = saved;
    }
    if (sp >= memory.alternateLow && sp < memory.alternateHigh) return memory.alternateHigh;
    return 0;
}

bool probeReadable(std::uintptr_t address) noexcept
{
    // A read of the process's own memory through the kernel fails with EFAULT
    // where a load would fault. Where the call is not allowed (ENOSYS, EPERM
    // under a seccomp filter) nothing is proven readable.
    const int saved = errno;
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{reinterpret_cast<void*>(address), 1};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    errno = saved;
    return copied == 1;
}

bool proveReadable(std::uintptr_t address, tReadableMemory& memory, std::uintptr_t& low, std::uintptr_t& high) noexcept
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kWord = sizeof(std::uintptr_t);
    if (address > ~std::uintptr_t{0} - kWord) return false;
    for (u32 i = 0; i < memory.stretches; ++i) {
        if (address >= memory.low[i] && address + kWord <= memory.high[i]) {
            low = memory.low[i];
            high = memory.high[i];
            return true;
        }
    }
    if (!memory.probing) return false;
    const std::uintptr_t page = address & ~(kPage - 1);
    const std::uintptr_t lastPage = (address + kWord - 1) & ~(kPage - 1);
    if (!probeReadable(page) || (lastPage != page && !probeReadable(lastPage))) return false;
    std::uintptr_t stretchHigh = lastPage + kPage;
    const std::uintptr_t top = knownStackTop(address, memory);
    if (top > stretchHigh) stretchHigh = top;
    u32 slot = memory.stretches;
    if (slot == tReadableMemory::kStretches) {
        slot = memory.replaced;
        memory.replaced = (memory.replaced + 1) % tReadableMemory::kStretches;
    } else {
        ++memory.stretches;
    }
    memory.low[slot] = page;
    memory.high[slot] = stretchHigh;
    low = page;
    high = stretchHigh;
    return true;
}

}  // namespace qzpalUnwind

#endif
