#pragma once
#include <qzpal/types.h>
#include <talvenp/traceLineText.h>

#include <cstddef>
#include <cstring>

namespace nTALVEN100 {

// Whether n characters hold a newline. Eight characters are tested at a time,
// read as one word (within the run), so a short text costs a few steps.
inline bool holdsNewline(const char* chars, std::size_t n) noexcept
{
    if (n > 64) return std::memchr(chars, '\n', n) != nullptr;
    constexpr u64 kOnes = 0x0101010101010101u;
    constexpr u64 kHighs = 0x8080808080808080u;
    constexpr u64 kNewlines = kOnes * '\n';
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 word;
        std::memcpy(&word, chars + i, sizeof word);
        word ^= kNewlines;
        if (((word - kOnes) & ~word & kHighs) != 0) return true;
    }
    for (; i < n; ++i)
        if (chars[i] == '\n') return true;
    return false;
}

}  // namespace nTALVEN100
