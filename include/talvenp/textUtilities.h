#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>

namespace nTALVEN100 {

// Number text without printf-style formatting. Digits above 9 are upper-case
// letters; the base is 2 to 36. Each returns the position of the terminator.
TALVEN_API char* itoa(char* buffer, u32 value, unsigned int base) noexcept;
TALVEN_API char* itoa(char* buffer, u64 value, unsigned int base) noexcept;
TALVEN_API char* itoa(char* buffer, i64 value, unsigned int base) noexcept;
// Exactly `width` digits: the least significant ones, with leading zeros.
TALVEN_API char* paditoa(char* buffer, u32 value, u32 width, unsigned int base) noexcept;
// With a prefix naming the base: none for 10, "0x" for 16, else "<base>#".
TALVEN_API char* xitoa(char* buffer, u32 value, unsigned int base) noexcept;
TALVEN_API char* xitoa(char* buffer, u64 value, unsigned int base) noexcept;
TALVEN_API char* xitoa(char* buffer, i64 value, unsigned int base) noexcept;

// Copies the last `count` characters of source into a field of count + 1 bytes,
// filling with terminators; returns the position of the final terminator.
TALVEN_API char* xstrrncpy(char* destination, const char* source, unsigned int count) noexcept;

// Option text: tokens are separated by white space; a token that begins with a
// double quote runs to the next double quote and loses both quotes.
TALVEN_API u32 getTokenCount(const char* text) noexcept;
// Splits text in place into at most `capacity` tokens stored in tokens.
TALVEN_API void tokenizeString(u32 capacity, char* text, char** tokens) noexcept;

// The processor's time-stamp counter and the calling thread's id.
TALVEN_API u64 readTimeStampCounter() noexcept;
TALVEN_API u32 threadId() noexcept;

}  // namespace nTALVEN100
