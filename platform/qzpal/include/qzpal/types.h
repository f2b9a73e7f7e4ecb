#pragma once
#if __cplusplus < 202002L
#error "talvenp's headers need C++20 or later (-std=c++20)"
#endif
#include <cstddef>
#include <cstdint>

// The platform's fixed-width value types. The original target was ILP32; on an
// LP64 host every 32-bit quantity of the interfaces is i32 or u32, never long.
using i32 = std::int32_t;
using u32 = std::uint32_t;
using i64 = std::int64_t;
using u64 = std::uint64_t;
using f64 = double;

// One code unit of a wide string (reports, wide-string reportables).
using tWideChar = char16_t;

// Status codes set by the platform layer itself.
enum : i32 {
    kPalStatusOutOfMemory = -50352,  // an allocation failed
    kPalStatusSyncFailed = -50400,   // a synchronisation object could not be opened or used
    kPalStatusTimeout = 50401,       // a wait ended by its timeout (a warning)
    kPalStatusVersionMismatch = -50500
};

// The merge rule of status codes: a new code is taken when it is not 0, the
// current code is not an error, and the current code is success or the new
// code is an error. An error is never overwritten.
inline void palMergeStatus(i32& current, i32 code) noexcept
{
    if (code != 0 && current >= 0 && (current == 0 || code < 0)) current = code;
}
inline void palMergeStatus(i32* current, i32 code) noexcept
{
    if (current != nullptr) palMergeStatus(*current, code);
}
