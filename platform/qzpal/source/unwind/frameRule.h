#pragma once
// The row of the call-frame information at one code address, as the full
// walk follows it; decodeFrameRule (unwindInternal.h) makes the walker's
// packed rule of it.
#include "cfaProgram.h"

#ifdef QZPAL_FAST_UNWIND

namespace qzpalUnwind {

// The row for a return address (the address minus 1, interrupted false) or
// for where a signal stopped a frame (interrupted true). kStep with the row
// and whether the frame is a signal frame; kOutermost where the stack ends;
// kNoFrameInfo; kUnhandled when the row cannot be read at a call site or an
// interrupted frame; kNotACallSite when it cannot and no call precedes the
// address.
tFrameRule::tKind decodeFrameRow(std::uintptr_t address, bool interrupted, tRow& row, bool& signalFrame) noexcept;

}  // namespace qzpalUnwind

#endif
