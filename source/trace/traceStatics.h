#pragma once
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100 {

// The tracing subsystem's static objects, built at load in the library's fixed
// order: the PAL destination before the engine, which writes to it from the
// start and is destroyed before it.
struct tTraceStaticObjects {
    static tPALTraceDestination palDestination;
    static tTrace engine;

    // For the failure handler, which may run while any thread (its own too)
    // is inside a line: takes the line mutex, when lines are serialised and the
    // calling thread does not hold it, waiting at most the given time. True
    // when taken; then releaseLineMutexForFailure gives it back.
    static bool takeLineMutexForFailure(u32 self, u32 milliseconds) noexcept;
    static void releaseLineMutexForFailure() noexcept;

    // In the child of a fork, which has only the thread that forked: the line
    // mutex held by another thread is freed and that thread's unfinished line
    // dropped; a line of the forking thread (its id in the parent given) keeps
    // the mutex under the thread's id in the child.
    static void takeLineMutexBackInForkChild(u32 forkingThread) noexcept;
};

}  // namespace nTALVEN100
