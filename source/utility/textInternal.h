#pragma once
#include <talvenp/textUtilities.h>

namespace nTALVEN100 {

// Reads the number forms that xitoa writes: decimal, "0x" hexadecimal, and
// "<base>#digits" for bases up to 10. Arithmetic wraps modulo 2^32.
u32 xatoi(const char* text) noexcept;
// Whether the number that xatoi reads from the text, or the base of its
// "<base>#" form, does not fit in 32 bits, so that xatoi gives it wrapped.
bool xatoiWraps(const char* text) noexcept;
// Blank, tab, newline, vertical tab, form feed and carriage return.
int isWhiteSpace(char c) noexcept;

}  // namespace nTALVEN100
