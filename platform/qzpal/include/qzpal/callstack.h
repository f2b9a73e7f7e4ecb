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
// beyond the stack's end are 0. Returns the number of addresses captured. Never
// faults on a broken frame chain.
QZPAL_API u32 palGetCallStack(u32 count, u32 skip, std::uintptr_t* buffer) noexcept;
