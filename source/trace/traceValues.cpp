// The put operations that turn values into text on the way into the line: each
// value is formatted into a small buffer on the stack and handed to the writers,
// so the switches and the filter decision apply to it as to any text.
#include <talvenp/iTraceable.h>
#include <talvenp/internal/shortText.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace nTALVEN100 {

using internal::decimalDigits;

static_assert(std::is_same_v<i64, long> || std::is_same_v<i64, long long>,
              "i64 is one of the standard integer types that put covers");
static_assert(std::is_same_v<u64, unsigned long> || std::is_same_v<u64, unsigned long long>,
              "u64 is one of the standard integer types that put covers");

iTraceable::~iTraceable() = default;

namespace {

// Room for the longest number text: a 64-bit value in base 2 after a sign and
// the prefix "2#".
constexpr std::size_t kNumberText = 72;

// xitoa takes a base of 2 to 36; any other base would divide by 0 or never end,
// and is written as decimal.
inline unsigned int usableBase(u32 base) noexcept { return base >= 2 && base <= 36 ? base : 10; }

// The text of an unsigned value: the 32-bit form when it fits, which divides
// faster.
template <class tUnsigned>
[[gnu::always_inline]] inline char* unsignedText(char* text, tUnsigned value, unsigned int base) noexcept
{
    if (base == 10) return decimalDigits(text, value);
    if constexpr (sizeof(tUnsigned) <= sizeof(u32))
        return xitoa(text, static_cast<u32>(value), base);
    else
        return xitoa(text, static_cast<u64>(value), base);
}

// A negative value is "-" and the text of its magnitude, which is taken in the
// unsigned type, so that the most negative value has one too.
template <class tSigned>
[[gnu::always_inline]] inline char* signedText(char* text, tSigned value, unsigned int base) noexcept
{
    using tUnsigned = std::make_unsigned_t<tSigned>;
    auto magnitude = static_cast<tUnsigned>(value);
    if (value < 0) {
        *text++ = '-';
        magnitude = static_cast<tUnsigned>(tUnsigned{0} - magnitude);
    }
    return unsignedText(text, magnitude, base);
}

}  // namespace

// ---------------------------------------------------------------------------
// Truth values and integers.

tTrace& tTrace::put(bool value) noexcept
{
    if (value)
        _putChars("true(1)", 7);
    else
        _putChars("false(0)", 8);
    return *this;
}

// A decimal number (a sign and at most 20 digits, never a newline) goes
// straight into the line buffer when it fits there without filling it.
#define TALVEN_TRACE_PUT_INTEGER(tType, format)                     \
    tTrace& tTrace::put(tType value, u32 base) noexcept             \
    {                                                               \
        if (!_writing()) return *this;                              \
        const unsigned int usable = usableBase(base);               \
        char* const at = writePosition;                             \
        if (usable == 10 && lineBuffer + kLineCapacity - at > 21) { \
            writePosition = format(at, value, 10);                  \
            return *this;                                           \
        }                                                           \
        char text[kNumberText];                                     \
        const char* end = format(text, value, usable);              \
        _putChars(text, static_cast<std::size_t>(end - text));      \
        return *this;                                               \
    }

TALVEN_TRACE_PUT_INTEGER(short, signedText)
TALVEN_TRACE_PUT_INTEGER(int, signedText)
TALVEN_TRACE_PUT_INTEGER(long, signedText)
TALVEN_TRACE_PUT_INTEGER(long long, signedText)
TALVEN_TRACE_PUT_INTEGER(unsigned short, unsignedText)
TALVEN_TRACE_PUT_INTEGER(unsigned int, unsignedText)
TALVEN_TRACE_PUT_INTEGER(unsigned long, unsignedText)
TALVEN_TRACE_PUT_INTEGER(unsigned long long, unsignedText)
#undef TALVEN_TRACE_PUT_INTEGER

// ---------------------------------------------------------------------------
// Floating-point numbers: all three as a double, by "%.16Le".

tTrace& tTrace::put(double value) noexcept
{
    if (!_writing()) return *this;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.16Le", static_cast<long double>(value));
    if (n > 0)
        _putChars(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
    return *this;
}

tTrace& tTrace::put(float value) noexcept { return put(static_cast<double>(value)); }

tTrace& tTrace::put(long double value) noexcept { return put(static_cast<double>(value)); }

// ---------------------------------------------------------------------------
// Addresses, versions, statuses, traceable objects.

tTrace& tTrace::put(const void* pointer) noexcept
{
    if (!_writing()) return *this;
    char text[kNumberText];
    const char* end = xitoa(text, static_cast<u64>(reinterpret_cast<std::uintptr_t>(pointer)), 16);
    _putChars(text, static_cast<std::size_t>(end - text));
    return *this;
}

tTrace& tTrace::put(const tMemBlockReferenceTemplate<char>& block) noexcept
{
    // The address, not the text it may hold.
    return put(static_cast<const void*>(block.getPointer()));
}

tTrace& tTrace::put(tSSVersion version) noexcept
{
    if (!_writing()) return *this;
    char text[tSSVersion::kInterfaceTextSize];
    const char* end = version.toStringInterface(text);
    _putChars(text, static_cast<std::size_t>(end - text));
    return *this;
}

tTrace& tTrace::put(const tStatus2& status) noexcept
{
    if (!_writing()) return *this;
    char text[1024];
    text[0] = '\0';
    status.toString(text, sizeof text);
    _putString(text);
    return *this;
}

tTrace& tTrace::put(tStatus2& status) noexcept { return put(static_cast<const tStatus2&>(status)); }

tTrace& tTrace::put(const iTraceable& object) noexcept
{
    object.putTo(*this);
    return *this;
}

// ---------------------------------------------------------------------------
// The hex dump.

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline char* hexDigits(char* out, u64 value, unsigned int digits) noexcept
{
    for (unsigned int i = digits; i > 0; --i) {
        out[i - 1] = kHexDigits[value & 0xFu];
        value >>= 4;
    }
    return out + digits;
}

}  // namespace

tTrace& tTrace::put(const void* data, std::size_t length, std::size_t unitWidth) noexcept
{
    if (data == nullptr || length == 0 || !_writing()) return *this;
    std::size_t width = unitWidth == 0 ? 1 : unitWidth;
    if (width > length) width = length;
    if (width > 16) width = 16;
    const std::size_t groups = 16 / width;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    // Eight digits name an address below 4 GiB, as on a 32-bit host. Above that
    // they would name another place, so the whole dump then shows sixteen; all
    // its lines keep one width.
    const std::uintptr_t last = base + (length - 1);
    const unsigned int addressDigits = (static_cast<u64>(last) >> 32) != 0 || last < base ? 16 : 8;

    // The longest line: 16 address digits, ": ", 16 bytes as digits with 16
    // blanks, ": ", 16 characters and the newline.
    char line[16 + 2 + 48 + 2 + 16 + 2];
    std::size_t position = 0;
    while (position < length) {
        const std::size_t lineStartPosition = position;
        char* out = hexDigits(line, static_cast<u64>(base + position), addressDigits);
        *out++ = ':';
        *out++ = ' ';
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t b = 0; b < width;) {
                if (position >= length) {
                    *out++ = 'X';
                    *out++ = 'X';
                    ++b;
                } else if (width == 4 && length - position >= 4) {
                    u32 word;
                    std::memcpy(&word, bytes + position, 4);
                    out = hexDigits(out, word, 8);
                    position += 4;
                    b += 4;
                } else if (width == 2 && length - position >= 2) {
                    std::uint16_t word;
                    std::memcpy(&word, bytes + position, 2);
                    out = hexDigits(out, word, 4);
                    position += 2;
                    b += 2;
                } else {
                    out = hexDigits(out, bytes[position], 2);
                    ++position;
                    ++b;
                }
            }
            *out++ = ' ';
        }
        *out++ = ':';
        *out++ = ' ';
        for (std::size_t i = lineStartPosition; i < position; ++i)
            *out++ = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
        *out++ = '\n';
        *out = '\0';
        _putString(line);
    }
    return *this;
}

tTrace& tTrace::put(void* data, std::size_t length, std::size_t unitWidth) noexcept
{
    return put(static_cast<const void*>(data), length, unitWidth);
}

}  // namespace nTALVEN100
