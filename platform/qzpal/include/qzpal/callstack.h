#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstdint>

// Captures return addresses of the calling thread at native width. buffer[0] is
// the return address of the function that calls palGetCallStack (an address in
// its caller), buffer[1] the next one out, and so on; `skip` leaves out that many
// more frames first. Entries beyond the stack's end are 0. Returns the number of
// addresses captured. Never faults on a broken frame chain.
QZPAL_API u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept;
