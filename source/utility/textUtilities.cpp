/*
 * Turns integers into text and back, cuts text into tokens, and copies the tail of a string into a
 * fixed-width field. The number writers check no buffer size and return the address of the
 * terminator, so a caller can append there. getTokenCount and tokenizeString share nextToken and
 * so agree on what a token is, as xatoi and xatoiWraps share readNumber.
 */
#include <qzpal/cpu.h>
#include <qzpal/thread.h>

#include "utility/textInternal.h"

#include <cstring>

namespace nTALVEN100 {

namespace {

// Letters come out in upper case: 11 gives 'B'. Bases up to 36 stay within 0-9 and A-Z.
inline char digitChar(unsigned d) noexcept { return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10)); }

// Digits least significant first, then reversed in place.
template <class U>
char* writeDigits(char* buffer, U value, unsigned int base) noexcept
{
    char* p = buffer;
    // The test comes after the first digit, so zero is written as "0" rather than as nothing. 205
    // in base 10 lands as 5, 0, 2 before the reversal.
    do {
        *p++ = digitChar(static_cast<unsigned>(value % base));
        value /= base;
    } while (value != 0);
    *p = '\0';
    for (char *a = buffer, *b = p - 1; a < b; ++a, --b) {
        const char t = *a;
        *a = *b;
        *b = t;
    }
    return p;
}

// Fills the field from its right end and drops the digits that do not fit: in base 10 with width
// 3, 7 becomes 007 and 1234 becomes 234. The buffer needs width + 1 characters.
template <class U>
char* writePaddedDigits(char* buffer, U value, u32 width, unsigned int base) noexcept
{
    for (u32 i = width; i > 0; --i) {
        buffer[i - 1] = digitChar(static_cast<unsigned>(value % base));
        value /= base;
    }
    buffer[width] = '\0';
    return buffer + width;
}

char* writeBasePrefix(char* buffer, unsigned int base) noexcept
{
    if (base == 10) return buffer;
    if (base == 16) {
        *buffer++ = '0';
        *buffer++ = 'x';
        return buffer;
    }
    // Other bases are spelled in decimal, so value 5 in base 2 reads 2#101. The # overwrites the
    // terminator that writeDigits left; the digits written next bring a new one.
    buffer = writeDigits(buffer, base, 10);
    *buffer++ = '#';
    return buffer;
}

}  // namespace

char* itoa(char* buffer, u32 value, unsigned int base) noexcept { return writeDigits(buffer, value, base); }
char* itoa(char* buffer, u64 value, unsigned int base) noexcept { return writeDigits(buffer, value, base); }

char* itoa(char* buffer, i64 value, unsigned int base) noexcept
{
    if (value < 0) {
        *buffer++ = '-';
        // Negates in unsigned arithmetic, where even the most negative value does not overflow:
        // -2^63 becomes 2^63.
        return writeDigits(buffer, ~static_cast<u64>(value) + 1u, base);
    }
    return writeDigits(buffer, static_cast<u64>(value), base);
}

char* paditoa(char* buffer, u32 value, u32 width, unsigned int base) noexcept
{
    return writePaddedDigits(buffer, value, width, base);
}

char* paditoa(char* buffer, u64 value, u32 width, unsigned int base) noexcept
{
    return writePaddedDigits(buffer, value, width, base);
}

char* xitoa(char* buffer, u32 value, unsigned int base) noexcept
{
    return writeDigits(writeBasePrefix(buffer, base), value, base);
}

char* xitoa(char* buffer, u64 value, unsigned int base) noexcept
{
    return writeDigits(writeBasePrefix(buffer, base), value, base);
}

char* xitoa(char* buffer, i64 value, unsigned int base) noexcept
{
    if (value < 0) {
        *buffer++ = '-';
        return xitoa(buffer, ~static_cast<u64>(value) + 1u, base);
    }
    return xitoa(buffer, static_cast<u64>(value), base);
}

// Every recorded status code copies its component and file names with this,
// so it uses the C library's string functions rather than byte loops.
char* xstrrncpy(char* destination, const char* source, unsigned int count) noexcept
{
    const std::size_t length = source != nullptr ? std::strlen(source) : 0;
    if (count == 0) {
        destination[0] = '\0';
        return destination;
    }
    if (length >= count) {
        // Keeps the end of a source that is too long: abcdef with count 4 gives cdef. The
        // destination needs count + 1 characters, whatever the length of the source.
        std::memmove(destination, source + (length - count), count);
    } else {
        if (length != 0) std::memmove(destination, source, length);
        std::memset(destination + length, 0, count - length);
    }
    destination[count] = '\0';
    return destination + count;
}

int isWhiteSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

namespace {

// Finds the next token from p: its first character and the character that ends
// it (the separator or closing quote, or the terminator at the end of the text).
// Returns false when no token is left.
bool nextToken(const char* p, const char** begin, const char** end) noexcept
{
    while (*p != '\0' && isWhiteSpace(*p)) ++p;
    if (*p == '\0') return false;
    if (*p == '"') {
        ++p;
        *begin = p;
        while (*p != '\0' && *p != '"') ++p;
    } else {
        *begin = p;
        while (*p != '\0' && !isWhiteSpace(*p)) ++p;
    }
    *end = p;
    return true;
}

}  // namespace

u32 getTokenCount(const char* text) noexcept
{
    if (text == nullptr) return 0;
    u32 count = 0;
    const char* begin;
    const char* end;
    while (nextToken(text, &begin, &end)) {
        ++count;
        // The last word, or a quote that is never closed, ends at the terminator; stepping past it
        // would read beyond the text.
        if (*end == '\0') break;
        text = end + 1;
    }
    return count;
}

void tokenizeString(u32 capacity, char* text, char** tokens) noexcept
{
    if (text == nullptr || tokens == nullptr || capacity == 0) return;
    u32 stored = 0;
    const char* begin;
    const char* end;
    while (stored < capacity && nextToken(text, &begin, &end)) {
        // Tokens point into the caller's text, so it must outlive them. Entries beyond the tokens
        // found are left untouched.
        tokens[stored++] = const_cast<char*>(begin);
        char* e = const_cast<char*>(end);
        if (*e == '\0') return;
        *e = '\0';
        text = e + 1;
    }
}

u64 readTimeStampCounter() noexcept { return palReadTimeStampCounter(); }

u32 threadId() noexcept { return tThreadUtility::getCurrentThreadId(); }

namespace {

// The reading of xatoi, which also tells whether the number, or the base of a
// "<base>#" form, went beyond 32 bits on the way (and so wrapped).
u32 readNumber(const char* text, bool& wrapped) noexcept
{
    wrapped = false;
    auto step = [&wrapped](u32 value, u32 factor, u32 digit) noexcept {
        // The 64-bit sum cannot overflow, so the comparison sees the true value: 429496729 * 10 +
        // 6 is 4294967296, which sets wrapped and yields 0.
        const u64 next = u64{value} * factor + digit;
        if (next > 0xFFFFFFFFu) wrapped = true;
        return static_cast<u32>(next);
    };
    if (text == nullptr) return 0;
    while (isWhiteSpace(*text)) ++text;
    u32 value = 0;
    if (text[0] == '0' && text[1] == 'x') {
        for (text += 2;; ++text) {
            const char c = *text;
            u32 d;
            if (c >= '0' && c <= '9')
                d = static_cast<u32>(c - '0');
            else if (c >= 'A' && c <= 'F')
                d = static_cast<u32>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                d = static_cast<u32>(c - 'a' + 10);
            else
                return value;
            value = step(value, 16u, d);
        }
    }
    while (*text >= '0' && *text <= '9') value = step(value, 10u, static_cast<u32>(*text++ - '0'));
    if (*text != '#') return value;
    const u32 base = value;
    value = 0;
    for (++text;; ++text) {
        const u32 c = static_cast<unsigned char>(*text);
        // For 2#101 the value goes 1, 2, 5. A digit not below the base ends the number, and base
        // 0, as in a text that starts with #, gives 0.
        if (c < static_cast<u32>('0') || c > static_cast<u32>('0') + base - 1u || base == 0) return value;
        value = step(value, base, c - static_cast<u32>('0'));
    }
}

}  // namespace

u32 xatoi(const char* text) noexcept
{
    bool wrapped = false;
    return readNumber(text, wrapped);
}

bool xatoiWraps(const char* text) noexcept
{
    bool wrapped = false;
    readNumber(text, wrapped);
    return wrapped;
}

}  // namespace nTALVEN100
