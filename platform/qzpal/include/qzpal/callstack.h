#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstdint>

// Captures return addresses of the calling thread at native width. buffer[0] is
// the return address of this call, an address inside the function that calls
// palGetCallStack; buffer[1] is the return address into that function's caller,
// and so on; `skip` leaves out that many frames first. Entries beyond the stack's end are 0. Returns the number of
// addresses captured. Never faults on a broken frame chain.
QZPAL_API u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept;
