#pragma once
// The inner parts of the call-stack capture: the runtime's unwinder, used
// where the walker is not built, and on x86-64 a walker that follows the
// call-frame information itself, reads only memory it has proven readable and
// remembers what it learned per return address.
#include <qzpal/types.h>

#include <atomic>
#include <cstdint>

// Walks with the unwinder of the C++ runtime. framesToSkip counts from the frame
// of runtimeCallStack itself (1 leaves out only that frame). Entries are
// written from buffer[0]; nothing else of the buffer is touched.
u32 runtimeCallStack(u32 count, u64 framesToSkip, std::uintptr_t* buffer) noexcept;

// The walker of the call-frame information is built unless the CMake option
// QZPAL_FAST_UNWIND is switched off; elsewhere than x86-64 Linux every capture
// goes through the runtime's unwinder.
#if defined(__x86_64__) && defined(__linux__) && defined(QZPAL_ENABLE_FAST_UNWIND)
#define QZPAL_FAST_UNWIND 1

// The registers a walk starts from: the program counter, the stack pointer,
// rbp and rbx of one frame, and r12 to r15. Compilers rest the CFA on rsp or
// rbp; the dynamic linker's lazy-binding and TLS trampolines, which realign
// the stack, rest it on rbx; hand-written code may rest it on any register it
// preserves.
struct tUnwindRegisters {
    std::uintptr_t pc;
    std::uintptr_t sp;
    std::uintptr_t fp;
    std::uintptr_t bx;
    std::uintptr_t r12;
    std::uintptr_t r13;
    std::uintptr_t r14;
    std::uintptr_t r15;
};

// Fills the registers of its caller as they are at this call: pc is the return
// address into the caller, sp the caller's stack pointer, the others as the
// caller holds them. Written in assembly, so that no frame of its own lies
// between.
extern "C" void qzpalUnwindCaptureCaller(tUnwindRegisters* registers) noexcept;

// Walks the stack of the frame that `start` describes (at a call: pc is a
// return address). That frame's pc and the next framesToSkip ones are left out;
// then up to count return addresses are written from buffer[0]; returns the
// number written. Nothing is read that has not been proven readable: the
// stack the walk starts on (the thread's own or its alternate signal stack)
// from the start's stack pointer to its top, and elsewhere (a coroutine's
// stack, the stack a signal frame leads to) pages a probe found readable. A
// short walk from the same start as an earlier one, over the same stack
// words, takes that one's result. Frames the packed rules cannot hold are
// walked by following every register.
u32 fastCallStack(const tUnwindRegisters& start, u64 framesToSkip, u32 count, std::uintptr_t* buffer) noexcept;

// How one frame is unwound at a code address, as the walker keeps it. The
// registers it follows are rsp, rbp, rbx and the return address; a location is
// either the CFA or one of the three registers (of the frame being unwound)
// plus an offset.
struct tFrameRule {
    enum tKind : std::uint8_t {
        kEmpty = 0,    // nothing known (an empty cache entry)
        kStep,         // unwind by the fields below
        kOutermost,    // the return address is undefined: the stack ends here
        kNoFrameInfo,  // no call-frame information covers the address
        kUnhandled,    // the full walk must go through this frame
        kNotACallSite  // beyond this walker, and no call precedes the address:
                       // a return address from a broken chain
    };
    enum tBase : std::uint8_t { kBaseSp, kBaseFp, kBaseBx };
    enum tHow : std::uint8_t { kUnchanged, kAtCfa, kAtRegister };
    struct tLocation {
        tHow how = kUnchanged;
        tBase base = kBaseSp;  // for kAtRegister
        std::int16_t offset = 0;
    };
    tKind kind = kEmpty;
    bool signalFrame = false;  // the caller's pc is where it was interrupted, not a return address
    tBase cfaBase = kBaseSp;   // CFA = base + cfaOffset, read from there when cfaDereference
    bool cfaDereference = false;
    i32 cfaOffset = 0;
    tLocation returnAddress;  // never kUnchanged in a kStep rule
    tLocation framePointer;   // kUnchanged: rbp keeps its value
    tLocation stackPointer;   // kUnchanged: the caller's rsp is the CFA
    tLocation bx;             // kUnchanged: rbx keeps its value
};

// The rule at a code address, decoded from the call-frame information without
// the cache: for a return address, the address minus 1 (interrupted false);
// for a frame a signal interrupted, where it stopped (interrupted true). A rule
// the packed form cannot hold is kUnhandled for an interrupted frame or when a
// call instruction ends at the return address, else kNotACallSite.
tFrameRule decodeFrameRule(std::uintptr_t address, bool interrupted) noexcept;

// Tests: make every capture take the runtime's unwinder (true), or the
// walker again; empty the rule cache and forget the remembered walks; and how
// many of the calling thread's walks were taken from a remembered one.
void unwindForceRuntimeForTesting(bool force) noexcept;
void unwindClearCacheForTesting() noexcept;
u64 unwindRememberedWalksForTesting() noexcept;
// Tests: how many of the calling thread's walks took the steps of an earlier
// walk from the frame where the two met on.
u64 unwindReplayedWalksForTesting() noexcept;
namespace qzpalUnwind {
extern std::atomic<bool> gForceRuntime;
}
// Whether a test made every capture take the runtime's unwinder; asked by
// every capture, so inline.
inline bool unwindRuntimeForced() noexcept { return qzpalUnwind::gForceRuntime.load(std::memory_order_relaxed); }
#endif
