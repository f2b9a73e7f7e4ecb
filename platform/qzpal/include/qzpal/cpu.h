#pragma once
#include <qzpal/types.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <time.h>
#endif

// The processor's free-running cycle counter: the time-stamp counter on x86, the
// virtual counter on aarch64, a monotonic clock in nanoseconds elsewhere.
inline u64 palReadTimeStampCounter() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    u64 value;
    asm volatile("mrs %0, cntvct_el0" : "=r"(value));
    return value;
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
#endif
}

// Tells the processor that the caller is waiting in a spin loop: "pause" on x86,
// "yield" on aarch64. It lets the sibling hardware thread run and saves power
// while a short critical section of another thread ends. (Not POSIX pause(),
// which suspends the thread until a signal arrives.)
inline void palCpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// A word that identifies the calling thread among the living threads of the
// process, read without a call or a memory access: the thread pointer (the
// address of the thread's control block). Never 0. A thread's word may be
// reused by a thread made after it has ended.
inline std::uintptr_t palThreadSelf() noexcept
{
#if defined(__x86_64__)
    std::uintptr_t self;
    // The x86-64 TLS ABI keeps the control block's own address at %fs:0.
    asm("mov %%fs:0, %0" : "=r"(self));
    return self;
#elif defined(__aarch64__)
    std::uintptr_t self;
    asm("mrs %0, tpidr_el0" : "=r"(self));
    return self;
#else
    return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#endif
}
