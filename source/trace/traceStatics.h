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
};

}  // namespace nTALVEN100
