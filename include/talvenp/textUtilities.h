#pragma once
#include <qzpal/types.h>
#include <talvenp/export.h>

#include <type_traits>

namespace nTALVEN100 {

// Number text without printf-style formatting. Digits above 9 are upper-case
// letters; the base is 2 to 36. Each returns the position of the terminator.
TALVEN_API char* itoa(char* buffer, u32 value, unsigned int base) noexcept;
TALVEN_API char* itoa(char* buffer, u64 value, unsigned int base) noexcept;
TALVEN_API char* itoa(char* buffer, i64 value, unsigned int base) noexcept;
// Exactly `width` digits: the least significant ones, with leading zeros.
TALVEN_API char* paditoa(char* buffer, u32 value, u32 width, unsigned int base) noexcept;
TALVEN_API char* paditoa(char* buffer, u64 value, u32 width, unsigned int base) noexcept;
// With a prefix naming the base: none for 10, "0x" for 16, else "<base>#".
TALVEN_API char* xitoa(char* buffer, u32 value, unsigned int base) noexcept;
TALVEN_API char* xitoa(char* buffer, u64 value, unsigned int base) noexcept;
TALVEN_API char* xitoa(char* buffer, i64 value, unsigned int base) noexcept;

namespace nTextValue {
// The character types. char8_t is one only where the program has it: a client
// built with -fno-char8_t has none.
template <class T>
concept tCharacter = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
#if defined(__cpp_char8_t)
    std::is_same_v<T, char8_t> ||
#endif
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
// The integer types (characters and bool are not numbers here).
template <class T>
concept tInteger = std::is_integral_v<T> && sizeof(T) <= sizeof(u64) && !std::is_same_v<T, bool> && !tCharacter<T>;
// Those that are not exactly a value type of the forms above: int, long long,
// short, unsigned short, signed and unsigned char, ...; and i64 for paditoa.
template <class T>
concept tOtherForPaditoa = tInteger<T> && !std::is_same_v<T, u32> && !std::is_same_v<T, u64>;
template <class T>
concept tOtherForItoa = tOtherForPaditoa<T> && !std::is_same_v<T, i64>;

// The value as the type of the itoa and xitoa form that takes it.
template <class T>
constexpr auto asFormValue(T value) noexcept
{
    if constexpr (std::is_signed_v<T>)
        return static_cast<i64>(value);
    else if constexpr (sizeof(T) <= sizeof(u32))
        return static_cast<u32>(value);
    else
        return static_cast<u64>(value);
}
}  // namespace nTextValue

// Every other integer type reaches the forms above without ambiguity, so that
// xitoa(buffer, 255, 16) compiles with a plain int: a signed value takes the
// i64 form (a negative one gets its "-"), an unsigned one the u32 form when it
// has at most 32 bits and the u64 form otherwise. paditoa writes the value's
// bits as the unsigned type of its width (-1 as an int in base 16: FFFFFFFF).
template <nTextValue::tOtherForItoa T>
inline char* itoa(char* buffer, T value, unsigned int base) noexcept
{
    return itoa(buffer, nTextValue::asFormValue(value), base);
}
template <nTextValue::tOtherForItoa T>
inline char* xitoa(char* buffer, T value, unsigned int base) noexcept
{
    return xitoa(buffer, nTextValue::asFormValue(value), base);
}
template <nTextValue::tOtherForPaditoa T>
inline char* paditoa(char* buffer, T value, u32 width, unsigned int base) noexcept
{
    using tBits = std::make_unsigned_t<T>;
    if constexpr (sizeof(T) <= sizeof(u32))
        return paditoa(buffer, static_cast<u32>(static_cast<tBits>(value)), width, base);
    else
        return paditoa(buffer, static_cast<u64>(static_cast<tBits>(value)), width, base);
}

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
