#pragma once
#include <qzpal/types.h>

#include <cstddef>
#include <cstring>

namespace nTALVEN100 {

// Whether a word read from text holds a newline byte.
inline bool wordHoldsNewline(u64 word) noexcept
{
    constexpr u64 kOnes = 0x0101010101010101u;
    constexpr u64 kHighs = 0x8080808080808080u;
    word ^= kOnes * '\n';
    return ((word - kOnes) & ~word & kHighs) != 0;
}

// Copies n characters and tells whether they hold a newline, in one pass: the
// short texts of a trace line are moved a word at a time (the last word overlaps
// the one before) instead of by a call per piece.
inline bool copyNotingNewline(char* out, const char* in, std::size_t n) noexcept
{
    if (n >= 8 && n <= 64) {
        bool newline = false;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            u64 word;
            std::memcpy(&word, in + i, sizeof word);
            std::memcpy(out + i, &word, sizeof word);
            newline |= wordHoldsNewline(word);
        }
        if (i < n) {
            u64 word;
            std::memcpy(&word, in + n - 8, sizeof word);
            std::memcpy(out + n - 8, &word, sizeof word);
            newline |= wordHoldsNewline(word);
        }
        return newline;
    }
    if (n < 8) {
        bool newline = false;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = in[i];
            newline |= in[i] == '\n';
        }
        return newline;
    }
    std::memcpy(out, in, n);
    return std::memchr(in, '\n', n) != nullptr;
}

// Copies n characters that are known to hold no newline.
inline void copyShort(char* out, const char* in, std::size_t n) noexcept
{
    if (n >= 8 && n <= 16) {
        u64 a;
        u64 b;
        std::memcpy(&a, in, sizeof a);
        std::memcpy(&b, in + n - 8, sizeof b);
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + n - 8, &b, sizeof b);
        return;
    }
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
        return;
    }
    std::memcpy(out, in, n);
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

// Decimal digits of value at out, without a terminator; returns the end. Two
// digits per division, from a table, since every line's numbers are decimal.
inline char* decimalDigits(char* out, u64 value) noexcept
{
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The digits are counted first and written in place, from the last pair to
    // the first: no buffer between, no copy after.
    std::size_t n = 1;
    for (u64 bound = 10; n < 20 && value >= bound; bound *= 10) ++n;
    char* p = out + n;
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
    return out + n;
}

}  // namespace nTALVEN100
