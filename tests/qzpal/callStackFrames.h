#pragma once
#include <qzpal/types.h>

namespace talvenpTest {

using tProbe = u32 (*)(void* context);

// Calls probe(context) at the bottom of a chain of `depth` frames whose shapes
// follow from `seed`; returns a value derived from what probe returned.
u32 callThroughFrames(u32 depth, u32 seed, tProbe probe, void* context);

// The start of the code of frame shape `index`, or null past the last one.
const void* frameShapeCode(u32 index);

}  // namespace talvenpTest
