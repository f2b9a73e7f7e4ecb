#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstdint>

// Captures return addresses of the calling thread at native width: the stack of
// the function that calls palGetCallStack, as its caller sees it. buffer[0] is
// that function's own return address (an address inside its caller), buffer[1]
// the caller's return address, and so on; `skip` leaves out that many further
// frames first. So a recording function that calls palGetCallStack(n, 0, ...)
// gets the stack of its client, starting inside the client's function. Entries
// beyond the stack's end are 0. Returns the number of addresses captured.
//
// Never faults on a broken frame chain: on x86-64 no word is read that has not
// been proven readable (the stack the capture runs on, above the caller, and
// elsewhere pages the kernel confirms readable), and a chain that leads
// anywhere else ends the capture with the frames read so far. A capture on a
// coroutine's stack, or one that follows a signal frame onto another stack,
// asks the kernel once per page it reads there.
//
// Signal handlers may capture, also on the alternate signal stack and while
// handling a fault: the capture goes through the kernel's signal frame into
// the interrupted code; on an alternate stack with less than 8 KiB left below
// the capture (the walk needs about 6 KiB) it captures nothing rather than run
// off the stack's end. It takes no lock of its own and allocates nothing,
// with two exceptions: the first capture on a thread other than the initial
// one asks the C library for the thread's stack, which allocates (not done
// from the alternate signal stack, where such a capture reads the thread's
// stack page by page instead); and a capture through code that dlopen brought
// asks the dynamic loader whether anything was loaded or unloaded since, under
// the lock of its list of objects: a handler waits for a dlopen or dlclose on
// another thread to finish, and must not capture when it interrupted one on its
// own thread. The C library does not give that lock back in the child of a
// fork, where a thread the child does not have may hold it; so the child of a
// process with threads never asks. It captures as the parent does, also at
// once after the fork; code the program started with is walked as fast as
// before, and the frames of code that dlopen brought are read from their frame
// information at each capture there. On aarch64 the capture is the C++
// runtime's unwinder, which reads frames without such checks.
QZPAL_API u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept;

// Whether the code at this address belongs to an object the program started
// with (the executable and the libraries it needs), which is never unloaded.
// Those objects are found once, when the platform layer is loaded. False where
// it cannot be told: while that search is still under way, and in the child of
// a fork of a process with threads when the C library cannot find an object
// without the dynamic loader's lock (before glibc 2.35). Not meant for signal
// handlers.
QZPAL_API bool palCodeStaysLoaded(const void* code) noexcept;
