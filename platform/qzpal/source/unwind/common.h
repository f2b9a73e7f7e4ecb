#pragma once
// What the parts of the call-frame walker of x86-64 share: small integer names
// and the namespace they live in. The parts are: the stack memory a walk may
// read (stackMemory), the reader of the frame information (frameInfo), the
// interpreter of its programs and expressions (cfaProgram), the rules decoded
// from them (frameRule) and their cache (ruleCache), and the walk with its
// memo of whole walks (walk). The entry that hands the caller's registers over
// is entry.S.
#include "../unwindInternal.h"

#ifdef QZPAL_FAST_UNWIND

#include <cstdint>

namespace qzpalUnwind {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;

inline std::uintptr_t widen(i32 offset) noexcept
{
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(offset));
}

}  // namespace qzpalUnwind

#endif
