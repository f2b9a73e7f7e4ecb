#pragma once
// NOT API. Internal to talvenp: what the library's inline code (the trace and
// check sites that clients compile) needs; it may change with any release.
// Nothing here is to be named by client code.
//
// Short copies, the newline scan and decimal digits, shared by the trace
// engine, the trace sites (which write some lines straight into a client's
// buffer) and the status records (which copy their names).
//
// Nothing in this header may become a symbol of a client module that pins it
// (an inline variable or a function-local static of an inline function is a
// GNU_UNIQUE object with GCC, which makes the module impossible to unload): the
// tables live in the library.
#include <qzpal/types.h>
#include <talvenp/export.h>

#include <cstddef>
#include <cstring>

namespace nTALVEN100::internal {

// Two decimal digits at a time: "00", "01", ... "99" (and a terminator).
extern TALVEN_API const char kDecimalPairs[201];
// 10 to the power of 0 to 19.
extern TALVEN_API const u64 kPowersOfTen[20];

// Whether a word read from text holds a newline byte.
[[gnu::always_inline]] inline bool wordHoldsNewline(u64 word) noexcept
{
    constexpr u64 kOnes = 0x0101010101010101u;
    constexpr u64 kHighs = 0x8080808080808080u;
    word ^= kOnes * '\n';
    return ((word - kOnes) & ~word & kHighs) != 0;
}

// Whether n characters hold a newline: a word at a time within the run, and
// memchr for long runs. The one newline scanner of the engine and the sites.
[[gnu::always_inline]] inline bool holdsNewline(const char* chars, std::size_t n) noexcept
{
    if (n > 64) return std::memchr(chars, '\n', n) != nullptr;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 word;
        std::memcpy(&word, chars + i, sizeof word);
        if (wordHoldsNewline(word)) return true;
    }
    for (; i < n; ++i)
        if (chars[i] == '\n') return true;
    return false;
}

// Sixteen characters as one vector, for the copies of the longer texts.
typedef char tTextVector __attribute__((vector_size(16), aligned(1)));

// Copies 16 characters at a time and notes which of them are newlines in found.
// (The vector goes by reference: returned by value it would need SSE registers,
// which a 32-bit x86 target need not have.)
[[gnu::always_inline]] inline void copyVectorNotingNewlines(char* out, const char* in, tTextVector& found) noexcept
{
    tTextVector v;
    __builtin_memcpy(&v, in, sizeof v);
    __builtin_memcpy(out, &v, sizeof v);
    const tTextVector newlines = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                                  '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
    found |= static_cast<tTextVector>(v == newlines);
}

// Copies n characters, sizeof(tWord) <= n <= 2 * sizeof(tWord), as two words:
// the first and the last, which overlap.
template <class tWord>
[[gnu::always_inline]] inline void copyEnds(char* out, const char* in, std::size_t n) noexcept
{
    tWord first;
    tWord last;
    __builtin_memcpy(&first, in, sizeof first);
    __builtin_memcpy(&last, in + n - sizeof last, sizeof last);
    __builtin_memcpy(out, &first, sizeof first);
    __builtin_memcpy(out + n - sizeof last, &last, sizeof last);
}

// Copies n characters with moves of fixed size, the last one overlapping the
// one before: the short texts of a line or a record cost a few moves, not a
// call of memcpy or an inline string loop, which are slow at these lengths.
[[gnu::always_inline]] inline void copyShort(char* out, const char* in, std::size_t n) noexcept
{
    if (n >= 16) {
        tTextVector v;
        for (std::size_t at = 0; at + 16 < n; at += 16) {
            __builtin_memcpy(&v, in + at, sizeof v);
            __builtin_memcpy(out + at, &v, sizeof v);
        }
        __builtin_memcpy(&v, in + n - 16, sizeof v);
        __builtin_memcpy(out + n - 16, &v, sizeof v);
    } else if (n >= 8) {
        copyEnds<u64>(out, in, n);
    } else if (n >= 4) {
        copyEnds<u32>(out, in, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
    }
}

// Copies n characters and tells whether they hold a newline, in one pass: the
// short texts of a trace line are moved a word or a vector at a time (the last
// one overlaps the one before) instead of by a call per piece.
[[gnu::always_inline]] inline bool copyNotingNewline(char* out, const char* in, std::size_t n) noexcept
{
    if (n >= 16 && n <= 64) {
        tTextVector found = {};
        copyVectorNotingNewlines(out, in, found);
        std::size_t i = 16;
        for (; i + 16 <= n; i += 16) copyVectorNotingNewlines(out + i, in + i, found);
        if (i < n) copyVectorNotingNewlines(out + n - 16, in + n - 16, found);
        u64 halves[2];
        __builtin_memcpy(halves, &found, sizeof halves);
        return (halves[0] | halves[1]) != 0;
    }
    if (n >= 8 && n < 16) {
        u64 first;
        u64 last;
        std::memcpy(&first, in, sizeof first);
        std::memcpy(&last, in + n - 8, sizeof last);
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + n - 8, &last, sizeof last);
        return wordHoldsNewline(first) || wordHoldsNewline(last);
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
    return holdsNewline(in, n);
}

// Decimal digits of a 32-bit value at out, without a terminator; returns the
// end. The digits are counted first, by comparisons whose outcome mostly
// repeats from line to line, and written in place from the last pair to the
// first; the number is split into halves of four digits, whose pairs are found
// independently of one another.
[[gnu::always_inline]] inline char* decimalDigits32(char* out, u32 value) noexcept
{
    u32 n;
    if (value < 100000u)
        n = value < 100u ? (value < 10u ? 1u : 2u) : value < 1000u ? 3u : value < 10000u ? 4u : 5u;
    else
        n = value < 10000000u ? (value < 1000000u ? 6u : 7u) : value < 100000000u ? 8u : value < 1000000000u ? 9u : 10u;
    char* p = out + n;
    const auto putPair = [&p](u32 pair) __attribute__((always_inline))
    {
        p -= 2;
        __builtin_memcpy(p, kDecimalPairs + 2 * pair, 2);
    };
    if (value >= 100000000u) {
        const u32 low = value % 100000000u;
        value /= 100000000u;
        const u32 low4 = low % 10000u;
        const u32 high4 = low / 10000u;
        putPair(low4 % 100u);
        putPair(low4 / 100u);
        putPair(high4 % 100u);
        putPair(high4 / 100u);
    } else if (value >= 10000u) {
        const u32 low4 = value % 10000u;
        value /= 10000u;
        putPair(low4 % 100u);
        putPair(low4 / 100u);
    }
    if (value >= 100u) {
        putPair(value % 100u);
        value /= 100u;
    }
    if (value >= 10u)
        putPair(value);
    else
        *--p = static_cast<char>('0' + value);
    return out + n;
}

// Decimal digits of value at out, without a terminator; returns the end.
// Above 2^32 the digits are counted from the bit length (1233 / 4096 is just
// above log10 of 2), corrected by one comparison; the low pairs are written in
// 64-bit arithmetic until the rest, which has exactly the digits left to
// write, fits 32 bits.
[[gnu::always_inline]] inline char* decimalDigits(char* out, u64 value) noexcept
{
    if (value <= 0xFFFFFFFFu) return decimalDigits32(out, static_cast<u32>(value));
    const unsigned int bits = 64u - static_cast<unsigned int>(__builtin_clzll(value));
    const std::size_t estimate = (bits * 1233u) >> 12;
    const std::size_t n = estimate + (value >= kPowersOfTen[estimate] ? 1u : 0u);
    char* p = out + n;
    while (value > 0xFFFFFFFFu) {
        p -= 2;
        __builtin_memcpy(p, kDecimalPairs + 2 * (value % 100u), 2);
        value /= 100u;
    }
    decimalDigits32(out, static_cast<u32>(value));
    return out + n;
}

}  // namespace nTALVEN100::internal
