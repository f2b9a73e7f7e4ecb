/*
 * Checks the text helpers by literal expected results: numbers to text and back, copies that keep
 * the end of a string, splitting into tokens, white space, the time stamp counter and the thread
 * id. The writers fill a buffer of the caller and return the position of the terminating null, so
 * many tests compare both the text and that end pointer. Most tests walk a local table of cases,
 * and a template repeats one table for the standard integer types. The tokenizer needs two steps,
 * a count first and then the split into an array of that size.
 */
#include <gtest/gtest.h>

#include "utility/textInternal.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

// The value is held as u64 so that one row can feed both the u32 and the u64 form; the rows
// themselves all fit 32 bits.
struct tNumberCase {
    u64 value;
    unsigned base;
    const char* text;
};

TEST(TextUtilities, ItoaWritesDigitsWithoutPrefix)
{
    const tNumberCase cases[] = {{0, 10, "0"},
                                 {0, 2, "0"},
                                 {0, 16, "0"},
                                 {255, 16, "FF"},
                                 {255, 8, "377"},
                                 {35, 36, "Z"},
                                 {4294967295u, 10, "4294967295"},
                                 {10, 11, "A"}};
    for (const auto& c : cases) {
        // 68 characters hold the longest text of a 64-bit number: a sign, "2#", 64 binary digits
        // and the terminating null.
        char buffer[68];
        char* end = itoa(buffer, static_cast<u32>(c.value), c.base);
        EXPECT_STREQ(c.text, buffer) << c.value << " base " << c.base;
        EXPECT_EQ(buffer + std::string(c.text).size(), end);
    }
    char buffer[68];
    // The comma operator makes the call run first and then yields the buffer, so the macro
    // compares the text and not the returned end pointer.
    EXPECT_STREQ("18446744073709551615", (itoa(buffer, ~u64{0}, 10), buffer));
    // The magnitude of INT64_MIN does not fit an i64, so a plain negation before the digits are
    // made would overflow.
    EXPECT_STREQ("-9223372036854775808", (itoa(buffer, i64{INT64_MIN}, 10), buffer));
    EXPECT_STREQ("-FF", (itoa(buffer, i64{-255}, 16), buffer));
}

TEST(TextUtilities, XitoaNamesTheBase)
{
    const tNumberCase cases[] = {{255, 10, "255"}, {255, 16, "0xFF"}, {255, 8, "8#377"}, {255, 2, "2#11111111"},
                                 {0, 16, "0x0"},   {5, 2, "2#101"},   {0, 10, "0"},      {35, 36, "36#Z"}};
    for (const auto& c : cases) {
        char buffer[68];
        xitoa(buffer, static_cast<u32>(c.value), c.base);
        EXPECT_STREQ(c.text, buffer) << c.value << " base " << c.base;
        xitoa(buffer, c.value, c.base);
        EXPECT_STREQ(c.text, buffer) << c.value << " base " << c.base << " (u64)";
    }
    char buffer[68];
    EXPECT_STREQ("-0xFF", (xitoa(buffer, i64{-255}, 16), buffer));
    EXPECT_STREQ("-8#377", (xitoa(buffer, i64{-255}, 8), buffer));
    EXPECT_STREQ("0xFFFFFFFFFFFFFFFF", (xitoa(buffer, ~u64{0}, 16), buffer));
    char* end = xitoa(buffer, u32{255}, 2);
    EXPECT_EQ('\0', *end);
    // The end stands after "2#" and eight ones, 2 + 8 = 10, on the terminating null.
    EXPECT_EQ(10, end - buffer);
}

TEST(TextUtilities, PaditoaWritesExactlyTheWidth)
{
    // The width rules, not the value: short numbers get leading zeros and long ones lose their
    // high digits. 74565 is 0x12345, so width 4 leaves "2345"; width 0 leaves just the terminating
    // null.
    struct {
        u32 value, width;
        unsigned base;
        const char* text;
    } cases[] = {{255, 4, 16, "00FF"}, {255, 1, 16, "F"}, {74565, 4, 16, "2345"}, {7, 0, 10, ""}, {42, 5, 10, "00042"}};
    for (const auto& c : cases) {
        char buffer[40];
        char* end = paditoa(buffer, c.value, c.width, c.base);
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(buffer + c.width, end);
    }
}

TEST(TextUtilities, DocumentedCallsTakePlainIntegerLiterals)
{
    // Plain int literals, as the documents write them.
    char buffer[68];
    // An int literal matches none of u32, u64 and i64 exactly, so these lines also fail to compile
    // if the overloads become ambiguous. -255 must take a signed path: as a u32 it would print as
    // 0xFFFFFF01.
    EXPECT_STREQ("0xFF", (xitoa(buffer, 255, 16), buffer));
    EXPECT_STREQ("-0xFF", (xitoa(buffer, -255, 16), buffer));
    EXPECT_STREQ("2#101", (xitoa(buffer, 5, 2), buffer));
    EXPECT_STREQ("0", (itoa(buffer, 0, 7), buffer));
    EXPECT_STREQ("00FF", (paditoa(buffer, 255, 4, 16), buffer));
    EXPECT_STREQ("2345", (paditoa(buffer, 74565, 4, 16), buffer));
}

// One table of numbers that every standard integer type holds, and its own
// extremes, through each form; the results are those of the u32, u64 and i64
// forms for the same number.
template <class T>
void expectEveryFormFor(const char* typeName)
{
    // Adds the type's name to each failure message, since the line numbers are the same for every
    // instantiation.
    SCOPED_TRACE(typeName);
    struct {
        // The values stop at 127, the largest a signed char holds, so no T(...) below changes its
        // number.
        T value;
        unsigned base;
        const char* plain;
        const char* named;
        u32 width;
        const char* padded;
    } cases[] = {
        {T(0), 16, "0", "0x0", 2, "00"},      {T(5), 2, "101", "2#101", 4, "0101"},
        {T(127), 8, "177", "8#177", 2, "77"}, {T(100), 10, "100", "100", 5, "00100"},
        {T(35), 36, "Z", "36#Z", 1, "Z"},     {T(127), 16, "7F", "0x7F", 4, "007F"},
    };
    for (const auto& c : cases) {
        char buffer[80];
        char* end = itoa(buffer, c.value, c.base);
        EXPECT_STREQ(c.plain, buffer);
        EXPECT_EQ(buffer + std::strlen(c.plain), end);
        end = xitoa(buffer, c.value, c.base);
        EXPECT_STREQ(c.named, buffer);
        EXPECT_EQ(buffer + std::strlen(c.named), end);
        end = paditoa(buffer, c.value, c.width, c.base);
        EXPECT_STREQ(c.padded, buffer);
        EXPECT_EQ(buffer + c.width, end);
    }
    using tLimits = std::numeric_limits<T>;
    // Two hexadecimal digits a byte, all F: the text of the largest unsigned value, for instance
    // "FFFF" for a 2-byte type.
    const std::string hexDigits(2 * sizeof(T), 'F');
    char buffer[80];
    if constexpr (std::is_signed_v<T>) {
        EXPECT_EQ(std::to_string(static_cast<long long>(tLimits::min())), (xitoa(buffer, tLimits::min(), 10), buffer));
        EXPECT_EQ(std::to_string(static_cast<long long>(tLimits::min())), (itoa(buffer, tLimits::min(), 10), buffer));
        // The minimum has just its top bit set, so its magnitude is an 8 followed by zeros:
        // "-0x80" for one byte, "-0x8000" for two.
        EXPECT_EQ("-0x8" + std::string(2 * sizeof(T) - 1, '0'), (xitoa(buffer, tLimits::min(), 16), buffer));
        EXPECT_EQ("-0x1", (xitoa(buffer, T(-1), 16), std::string(buffer)));
        // paditoa writes the bits of the value's width.
        EXPECT_EQ(hexDigits, (paditoa(buffer, T(-1), 2 * sizeof(T), 16), buffer));
        // The maximum has every bit but the top one set, so 7F replaces the first two digits:
        // "0x7F" for one byte, "0x7FFF" for two.
        EXPECT_EQ("0x7F" + hexDigits.substr(2), (xitoa(buffer, tLimits::max(), 16), buffer));
    } else {
        EXPECT_EQ("0x" + hexDigits, (xitoa(buffer, tLimits::max(), 16), buffer));
        EXPECT_EQ(hexDigits, (itoa(buffer, tLimits::max(), 16), buffer));
        EXPECT_EQ(hexDigits, (paditoa(buffer, tLimits::max(), 2 * sizeof(T), 16), buffer));
    }
    EXPECT_EQ(std::to_string(tLimits::max()), (xitoa(buffer, tLimits::max(), 10), buffer));
}

TEST(TextUtilities, EveryStandardIntegerTypeHasEveryForm)
{
    // The list goes by the language's types and not by width: long stays distinct from int and
    // long long even where the sizes agree, so each needs its own overload resolution.
    expectEveryFormFor<signed char>("signed char");
    expectEveryFormFor<short>("short");
    expectEveryFormFor<int>("int");
    expectEveryFormFor<long>("long");
    expectEveryFormFor<long long>("long long");
    expectEveryFormFor<unsigned char>("unsigned char");
    expectEveryFormFor<unsigned short>("unsigned short");
    expectEveryFormFor<unsigned int>("unsigned int");
    expectEveryFormFor<unsigned long>("unsigned long");
    expectEveryFormFor<unsigned long long>("unsigned long long");
    // Beyond 32 bits paditoa keeps the decimal digits of the whole value.
    char buffer[40];
    // Cutting the value to 32 bits first would give 1410065408 and so "5408"; "0000" shows that
    // the digits come from all 64 bits.
    EXPECT_STREQ("0000", (paditoa(buffer, 10000000000LL, 4, 10), buffer));
    EXPECT_STREQ("56789", (paditoa(buffer, 123456789ULL * 100000ULL + 56789ULL, 5, 10), buffer));
}

TEST(TextUtilities, XstrrncpyKeepsTheTail)
{
    char field[32];
    // The filler makes every written byte visible: what is still 'z' afterwards was not touched.
    std::memset(field, 'z', sizeof field);
    // The source has 11 characters; the last 9 are kept, so "x/" is dropped from the front.
    char* end = xstrrncpy(field, "x/dir/abcde", 9);
    EXPECT_STREQ("dir/abcde", field);
    EXPECT_EQ(field + 9, end);

    std::memset(field, 'z', sizeof field);
    end = xstrrncpy(field, "x/dir/abcde", 20);
    EXPECT_STREQ("x/dir/abcde", field);
    // A source shorter than the width is padded with nulls up to and including index 20. The copy
    // thus writes width + 1 bytes, which the field must have room for.
    for (int i = 11; i <= 20; ++i) EXPECT_EQ('\0', field[i]) << i;
    EXPECT_EQ('z', field[21]);
    EXPECT_EQ(field + 20, end);

    std::memset(field, 'z', sizeof field);
    end = xstrrncpy(field, "abc", 0);
    EXPECT_EQ(field, end);
    EXPECT_EQ('\0', field[0]);
    EXPECT_EQ('z', field[1]);

    // A null source counts as an empty one: the three padding bytes and the terminator are still
    // written.
    end = xstrrncpy(field, nullptr, 3);
    EXPECT_EQ(0, std::memcmp(field, "\0\0\0\0", 4));
    EXPECT_EQ(field + 3, end);
}

// Counts, splits and copies the tokens out. tokenizeString writes nulls into its text, so it works
// on a copy, and the results are taken before that copy goes away. The text must not be null, as
// std::string is built from it.
std::vector<std::string> tokens(const char* text)
{
    std::string copy(text);
    const u32 count = getTokenCount(text);
    // One extra slot keeps the array from being empty when there are no tokens.
    std::vector<char*> array(count + 1, nullptr);
    tokenizeString(count, copy.data(), array.data());
    std::vector<std::string> result;
    for (u32 i = 0; i < count; ++i) result.emplace_back(array[i]);
    return result;
}

TEST(TextUtilities, TokensFollowTheQuotingRule)
{
    using V = std::vector<std::string>;
    // A quote opens a quoted token only where a token starts; inside a word, as in a"b, it is an
    // ordinary character. The closing quote ends the token even without a space after it, and a
    // missing one lets the token run to the end of the text.
    struct {
        const char* text;
        V expected;
    } cases[] = {
        {"", V{}},
        {"   \t\n ", V{}},
        {"  --checks   off  ", V{"--checks", "off"}},
        {"--filter \"verbosity >= 5 && line < 3\"", V{"--filter", "verbosity >= 5 && line < 3"}},
        {"a \"abc", V{"a", "abc"}},
        {"\"\"", V{""}},
        {"\"ab\"cd", V{"ab", "cd"}},
        {"a\"b c", V{"a\"b", "c"}},
        {"--category \"my cat\" --break", V{"--category", "my cat", "--break"}},
        {"\"", V{""}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, tokens(c.text)) << '[' << c.text << ']';
    EXPECT_EQ(0u, getTokenCount(nullptr));
}

TEST(TextUtilities, TokenizeStopsAtCapacityAndChangesOnlySeparators)
{
    char text[] = "one two three";
    char* array[2] = {nullptr, nullptr};
    tokenizeString(2, text, array);
    EXPECT_STREQ("one", array[0]);
    EXPECT_STREQ("two", array[1]);
    // With room for two tokens the separator after the second still becomes a null, while "three"
    // stays as it was. The 14 bytes include the final null.
    EXPECT_EQ(0, std::memcmp(text, "one\0two\0three", 14));
    // No room and no text are both accepted; these calls have no result to compare and just have
    // to return.
    tokenizeString(0, text, array);
    tokenizeString(1, nullptr, array);
}

TEST(TextUtilities, XatoiReadsWhatXitoaWritesAndTellsWhenItWraps)
{
    // Reading stops at the first character that is no digit of the base, so "8#19" gives 1. Too
    // large a number keeps its low 32 bits: 4294967346 is 2^32 + 50 and gives 50. Leading zeros do
    // not count as wrapping. A base can wrap too: 4294967297 becomes 1, which leaves no digit '1',
    // hence 0 with wraps set.
    struct {
        const char* text;
        u32 value;
        bool wraps;
    } cases[] = {{"  42", 42, false},
                 {"0x1F", 31, false},
                 {"0x1f", 31, false},
                 {"8#17", 15, false},
                 {"2#101", 5, false},
                 {"abc", 0, false},
                 {"", 0, false},
                 {"-5", 0, false},
                 {"0x1c", 0x1c, false},
                 {"12abc", 12, false},
                 {"8#19", 1, false},
                 {"4294967295", 0xFFFFFFFFu, false},
                 {"4294967296", 0, true},
                 {"4294967346", 50, true},
                 {"99999999999", 1215752191u, true},
                 {"0xFFFFFFFF", 0xFFFFFFFFu, false},
                 {"0x100000032", 0x32, true},
                 {"0x00000000FFFFFFFF", 0xFFFFFFFFu, false},
                 {"2#11111111111111111111111111111111", 0xFFFFFFFFu, false},
                 {"2#111111111111111111111111111111111", 0xFFFFFFFFu, true},
                 {"4294967297#1", 0, true},
                 {"10#99", 99, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, xatoi(c.text)) << c.text;
        EXPECT_EQ(c.wraps, xatoiWraps(c.text)) << c.text;
    }
    for (unsigned base : {2u, 8u, 10u, 16u}) {
        char buffer[40];
        xitoa(buffer, u32{123456}, base);
        EXPECT_EQ(123456u, xatoi(buffer)) << buffer;
        // The largest u32 is the edge: it must read as not wrapped in each spelling, plain, "0x"
        // and "n#".
        xitoa(buffer, u32{0xFFFFFFFFu}, base);
        EXPECT_FALSE(xatoiWraps(buffer)) << buffer;
    }
}

TEST(TextUtilities, WhiteSpaceIsExactlySixCharacters)
{
    int count = 0;
    // The counter is an int because a signed char could never reach 128 and end the loop; the cast
    // then visits each of the 256 byte values once.
    for (int c = -128; c < 128; ++c) count += isWhiteSpace(static_cast<char>(c)) ? 1 : 0;
    EXPECT_EQ(6, count);
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(isWhiteSpace(c));
}

TEST(TextUtilities, TimeStampCounterAdvancesAndThreadIdIsStable)
{
    const u64 a = readTimeStampCounter();
    const u64 b = readTimeStampCounter();
    // Two reads close together may return the same count, so equality is allowed.
    EXPECT_GE(b, a);
    EXPECT_EQ(threadId(), threadId());
    EXPECT_NE(0u, threadId());
}

}  // namespace
