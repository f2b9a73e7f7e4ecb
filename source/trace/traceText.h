#pragma once
#include <qzpal/types.h>

#include <cstddef>
#include <cstring>

namespace nTALVEN100 {

// Decimal digits of value at out, without a terminator; returns the end. Two
// digits per division, from a table, since every line's numbers are decimal.
inline char* decimalDigits(char* out, u64 value) noexcept
{
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];
    char* p = digits + sizeof digits;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (value >= 10) {
        const std::size_t pair = static_cast<std::size_t>(value) * 2;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    return out + n;
}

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
