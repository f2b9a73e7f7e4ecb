// The put operations that format values, and the hex dump.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/iTraceable.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/traceCapture.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <vector>

using namespace nTALVEN100;

namespace {

// Puts values of many types into a trace line and compares the captured text character by
// character. Expected text comes from literals, the standard library or small helpers here
// wherever that is possible, so that the engine is not checked against itself. Values are followed
// by an explicit endl, while a hex dump brings its own newlines. The dump's address column is
// eight or sixteen digits wide depending on the address, so a second fixture maps a page at a low
// address for the length of each test and unmaps it afterwards.
class TraceValues : public talvenpTest::tTraceTest {};

// Each row holds a function rather than a value, because the static type of the argument selects
// the put overload under test. The name labels a failure, and the text leaves out the newline.
struct tValueCase {
    const char* name;
    std::function<void(tTrace&)> put;
    std::string text;
};

TEST_F(TraceValues, EachValueIsWrittenInItsForm)
{
    // Base 16 is marked by "0x", base 10 by nothing and other bases by the base and "#": 255 in
    // base 8 is 3*64 + 7*8 + 7, written 8#377. A minus sign goes before the mark. The minimum of
    // each signed type is included because its magnitude does not fit in the type itself.
    const tValueCase cases[] = {
        {"true", [](tTrace& t) { t.put(true); }, "true(1)"},
        {"false", [](tTrace& t) { t.put(false); }, "false(0)"},
        {"long -255 base 16", [](tTrace& t) { t.put(-255L, 16); }, "-0xFF"},
        {"unsigned 255 base 8", [](tTrace& t) { t.put(255u, 8); }, "8#377"},
        {"int 0", [](tTrace& t) { t.put(0); }, "0"},
        {"int 10 base 2", [](tTrace& t) { t.put(10, 2); }, "2#1010"},
        {"int minimum", [](tTrace& t) { t.put(INT_MIN); }, "-2147483648"},
        {"short minimum", [](tTrace& t) { t.put(static_cast<short>(SHRT_MIN)); }, "-32768"},
        {"unsigned short base 16", [](tTrace& t) { t.put(static_cast<unsigned short>(0xFFFF), 16); }, "0xFFFF"},
        {"unsigned maximum base 16", [](tTrace& t) { t.put(UINT_MAX, 16); }, "0xFFFFFFFF"},
        {"long minimum", [](tTrace& t) { t.put(LONG_MIN); }, std::to_string(LONG_MIN)},
        {"long base 36", [](tTrace& t) { t.put(35L, 36); }, "36#Z"},
        {"unsigned long maximum", [](tTrace& t) { t.put(ULONG_MAX); }, std::to_string(ULONG_MAX)},
        {"long long minimum base 16", [](tTrace& t) { t.put(LLONG_MIN, 16); }, "-0x8000000000000000"},
        {"unsigned long long base 2", [](tTrace& t) { t.put(~0ULL, 2); }, "2#" + std::string(64, '1')},
        {"i64", [](tTrace& t) { t.put(i64{-1}, 16); }, "-0x1"},
        {"u64", [](tTrace& t) { t.put(u64{0x123456789ABCDEF0}, 16); }, "0x123456789ABCDEF0"},
        {"u32", [](tTrace& t) { t.put(u32{4000000000u}); }, "4000000000"},
        // A base outside 2..36 is written as decimal.
        {"base 0", [](tTrace& t) { t.put(255, 0); }, "255"},
        {"base 1", [](tTrace& t) { t.put(255u, 1); }, "255"},
        {"base 37", [](tTrace& t) { t.put(-255L, 37); }, "-255"},
        // Characters stay characters.
        {"char", [](tTrace& t) { t.put('A'); }, "A"},
        {"signed char", [](tTrace& t) { t.put(static_cast<signed char>('B')); }, "B"},
        // Floating-point numbers, all by "%.16Le" of the value as a double.
        {"float", [](tTrace& t) { t.put(1.5f); }, "1.5000000000000000e+00"},
        {"double", [](tTrace& t) { t.put(0.1); }, "1.0000000000000001e-01"},
        {"long double", [](tTrace& t) { t.put(0.1L); }, "1.0000000000000001e-01"},
        {"negative double", [](tTrace& t) { t.put(-2.5e-300); }, "-2.5000000000000000e-300"},
        {"infinity", [](tTrace& t) { t.put(std::numeric_limits<double>::infinity()); }, "inf"},
        // Pointers in base 16 without leading zeros; a narrow text pointer is text.
        {"null pointer", [](tTrace& t) { t.put(static_cast<const void*>(nullptr)); }, "0x0"},
        {"pointer", [](tTrace& t) { t.put(reinterpret_cast<const void*>(std::uintptr_t{0x12AB})); }, "0x12AB"},
#if UINTPTR_MAX > 0xFFFFFFFFu
        {"wide pointer", [](tTrace& t) { t.put(reinterpret_cast<int*>(std::uintptr_t{0xDEADBEEF0})); }, "0xDEADBEEF0"},
#endif
        {"text", [](tTrace& t) { t.put("text"); }, "text"},
        // Versions.
        {"final version", [](tTrace& t) { t.put(tSSVersion(0x0180C000u)); }, "1.8.0f0"},
        {"beta version", [](tTrace& t) { t.put(tSSVersion(2, 3, 1, tSSVersion::kPhaseBeta, 5)); }, "2.3.1b5"},
    };
    for (const tValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // The row only puts its value; the endl after it supplies the newline that the comparison
        // adds.
        c.put(trace);
        trace.endl();
        EXPECT_EQ(c.text + "\n", capture.text());
    }
}

// Every count of decimal digits, at both sides of each power of ten, as the
// standard library writes it.
TEST_F(TraceValues, DecimalNumbersHaveTheirDigitsAtEveryPowerOfTen)
{
    // Starts with the smallest values and both sides of the 32-bit limit; the loop adds the powers
    // of ten.
    std::vector<u64> values = {0, 1, 9, ~u64{0}, u64{0xFFFFFFFF}, u64{0x100000000}};
    for (u64 power = 10; power <= 10000000000000000000u; power *= 10) {
        // For 100 this adds 99, 100 and 101, which is where the number of digits changes.
        values.insert(values.end(), {power - 1, power, power + 1});
        // Leaves after 10 to the power of 19, the largest power of ten in 64 bits. Another
        // multiplication would wrap to a smaller number that still meets the loop condition.
        if (power > ~u64{0} / 10) break;
    }
    for (u64 value : values) {
        capture.clear();
        // Halving first makes the value fit in i64, so the negation cannot overflow: the largest
        // u64 becomes -9223372036854775807.
        trace.put(value).put(" ").put(-static_cast<i64>(value >> 1)).endl();
        EXPECT_EQ(std::to_string(value) + " " + std::to_string(-static_cast<i64>(value >> 1)) + "\n", capture.text());
    }
}

TEST_F(TraceValues, MemoryBlockIsWrittenAsItsAddress)
{
    tMemBlockReferenceTemplate<char> block;
    ASSERT_TRUE(block.allocate(16, kMemFlagsDefault, nullptr));
    // The block refers to char memory, so this text would appear in the line if the block were
    // taken for a string. With its terminator it takes 14 of the 16 bytes.
    std::strcpy(block.getPointer(), "not this text");
    char address[24];
    // "0x", sixteen digits and the terminator need 19 of the 24 bytes.
    xitoa(address, static_cast<u64>(reinterpret_cast<std::uintptr_t>(block.getPointer())), 16);
    trace.put(block).endl();
    EXPECT_EQ(std::string(address) + "\n", capture.text());
}

TEST_F(TraceValues, StatusIsWrittenAsItsTextForm)
{
    tStatus2 fresh;
    trace.putPrefix("myComp", tSSVersion(), 7, "f.cpp", 100).put("status: ").put(fresh).endl();
    // "[myComp--7--f.cpp" is 17 characters, hence 49 - 17 dashes before the bracket.
    const std::string prefix = "[myComp--7--f.cpp" + std::string(49 - 17, '-') + "] ";
    // The status text begins and ends with a newline of its own, so with the one from endl the
    // line ends in two.
    EXPECT_EQ(prefix + "status: \ntStatus2 Contents:\n\tError Code = 0\n\n", capture.text());

    // A recorded status, also through a const reference.
    tStatus2 recorded;
    recorded.setCode(-50150, "talvenp", "recorded.cpp", 42);
    char expected[1024];
    recorded.toString(expected, sizeof expected);
    // Makes sure that the reference text really holds the recorded details; otherwise two equally
    // incomplete texts would pass the comparison below.
    ASSERT_NE(nullptr, std::strstr(expected, "File Name = recorded.cpp"));
    capture.clear();
    const tStatus2& constant = recorded;
    // The first put receives a modifiable object and the second a const one; both must give the
    // full text, one directly after the other.
    trace.put(recorded).put(constant).endl();
    EXPECT_EQ(std::string(expected) + expected + "\n", capture.text());
}

// An object that describes itself through putTo. It receives the trace and chains puts into the
// line already open, and it leaves out endl so that the caller can go on with the same line.
class tRange : public iTraceable {
public:
    tRange(int low, int high) : _low(low), _high(high) {}
    void putTo(tTrace& t) const override { t.put("[").put(_low).put("..").put(_high, 16).put("]"); }

private:
    int _low;
    int _high;
};

TEST_F(TraceValues, TraceableObjectWritesItself)
{
    const tRange range(-3, 255);
    trace.put("range ").put(range).put(" end").endl();
    EXPECT_EQ("range [-3..0xFF] end\n", capture.text());
}

TEST_F(TraceValues, LineThatIsNotWrittenFormatsNothingAndNothingAllocates)
{
    tStatus2 status;
    const tRange range(1, 2);
    const char bytes[] = "dump";
    // The same puts run three times: in a filtered line, with tracing disabled, and in a line that
    // is written.
    auto values = [&] {
        trace.put(true).put(-1, 16).put(2u).put(3L).put(4UL).put(5LL).put(6ULL).put(static_cast<short>(7));
        trace.put(8.5).put(9.5f).put(10.5L).put(static_cast<const void*>(bytes)).put(tSSVersion(0x0180C000u));
        trace.put(status).put(range).put(bytes, 4, 1);
    };
    // Taken after the status, the range and the lambda exist, so that only what the tracing calls
    // allocate can change the count.
    const u64 before = tMemFaultInjection::allocationCount();
    // The line stays open and filtered until endl, so the puts in between must add nothing.
    trace.putPrefix("c", tSSVersion(), 1, "f", 10);  // fails the filter
    values();
    trace.endl();
    EXPECT_EQ("", capture.text());
    trace.disable();
    values();
    trace.endl();
    trace.enable();
    EXPECT_EQ("", capture.text());
    values();
    trace.endl();
    // This also covers the third pass, in which the values really were formatted; the check below
    // confirms that they produced text.
    EXPECT_EQ(before, tMemFaultInjection::allocationCount());
    EXPECT_NE("", capture.text());
}

// ---------------------------------------------------------------------------
// The hex dump.

// Memory below 4 GiB where the host can give it, so that the address has the
// documented eight digits; null elsewhere.
char* lowMemory()
{
#if defined(MAP_32BIT)
    // MAP_32BIT asks for an address in the low 2 GiB. The caller owns the page and gives it back
    // with munmap and the same size.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; turning it into null leaves callers
    // a single check.
    return page != MAP_FAILED ? static_cast<char*>(page) : nullptr;
#else
    // Without MAP_32BIT (aarch64): ask for a free page at a few low addresses.
    for (std::uintptr_t hint = 0x10000000; hint < 0x100000000; hint += 0x10000000) {
        // MAP_FIXED_NOREPLACE makes the call fail where something is already mapped, whereas plain
        // MAP_FIXED would replace that mapping. A failure just moves on to the next of the fifteen
        // addresses.
        void* page = mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (page == MAP_FAILED) continue;
        if (reinterpret_cast<std::uintptr_t>(page) == hint) return static_cast<char*>(page);
        munmap(page, 4096);  // a kernel before 4.17 takes the flag for a mere hint
    }
    return nullptr;
#endif
}

// Fills the digits from the right, four bits at a time, with leading zeros and no "0x": 0x2A in
// four digits is "002A". Bits beyond the requested digits are dropped.
std::string hexOf(std::uintptr_t value, int digits)
{
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
    return text;
}

// Two digits a byte in memory order without blanks, so "AB" gives "4142".
std::string hexBytes(const char* bytes, std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += hexOf(static_cast<unsigned char>(bytes[i]), 2);
    return text;
}

class TraceHexDump : public talvenpTest::tTraceTest {
protected:
    void SetUp() override
    {
        tTraceTest::SetUp();
        low = lowMemory();
        // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why
        // it checks for null before unmapping.
        if (low == nullptr) GTEST_SKIP() << "no memory below 4 GiB on this host";
    }
    void TearDown() override
    {
        if (low != nullptr) munmap(low, 4096);
        tTraceTest::TearDown();
    }
    // Eight digits are enough because the page lies below 4 GiB.
    std::string address(std::size_t offset) const { return hexOf(reinterpret_cast<std::uintptr_t>(low) + offset, 8); }
    char* low = nullptr;
};

TEST_F(TraceHexDump, FiveBytesInUnitsOfOne)
{
    std::memcpy(low, "ABCDE", 5);
    trace.put(static_cast<const void*>(low), 5, 1);
    std::string groups = "41 42 43 44 45 ";
    // A line has room for sixteen bytes, and the eleven missing ones are shown as "XX" so that the
    // text column stays aligned.
    for (int i = 0; i < 11; ++i) groups += "XX ";
    EXPECT_EQ(address(0) + ": " + groups + ": ABCDE\n", capture.text());
    // The dump writes no prefix and does not end the line: the newline is its own.
    EXPECT_EQ(1u, capture.chunks.size());
}

TEST_F(TraceHexDump, SixBytesInUnitsOfFourAreWordsInMachineOrder)
{
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the documented words are little-endian";
    const unsigned char bytes[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::memcpy(low, bytes, sizeof bytes);
    // The first four bytes form a word, so the lowest byte, AA, is printed last. The two left over
    // do not fill a word and appear in memory order, followed by "XXXX". None of the six is
    // printable, hence the dots. The pointer is a plain void* here, unlike in the other dumps.
    trace.put(static_cast<void*>(low), 6, 4);
    EXPECT_EQ(address(0) + ": DDCCBBAA EEFFXXXX XXXXXXXX XXXXXXXX : ......\n", capture.text());
}

TEST_F(TraceHexDump, UnitWiderThanSixteenIsSixteen)
{
    const char text[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
    std::memcpy(low, text, 40);
    // The width of 20 is cut to 16, which gives lines of 16, 16 and 8 bytes. Units this wide show
    // their bytes in memory order, and the eight missing bytes of the last line become 16 X
    // characters.
    trace.put(static_cast<const void*>(low), 40, 20);
    EXPECT_EQ(address(0) + ": " + hexBytes(text, 16) + " : 0123456789ABCDEF\n" +            //
                  address(16) + ": " + hexBytes(text + 16, 16) + " : GHIJKLMNOPQRSTUV\n" +  //
                  address(32) + ": " + hexBytes(text + 32, 8) + std::string(16, 'X') + " : WXYZabcd\n",
              capture.text());
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST_F(TraceHexDump, OtherWidthsAndEdges)
{
    // Chosen around the limits of the printable range: 0x20 and 0x7E appear as themselves, while
    // 0x7F and 0x80 become dots.
    const unsigned char bytes[] = {0x01, 0x02, 0x41, 0x7F, 0x20, 0x7E, 0x00, 0x80, 0xFF};
    std::memcpy(low, bytes, sizeof bytes);
    const bool little = std::endian::native == std::endian::little;
    const std::string word = little ? "0201" : "0102";
    // Units are whole, so a width of 3 gives five groups, since a sixth would pass sixteen bytes.
    // In the last row the width of 8 shrinks to the length 2, and the line then holds eight words
    // of two bytes, seven of them missing.
    const struct {
        std::size_t length;
        std::size_t width;
        std::string text;
    } cases[] = {
        // Words of two bytes; the odd byte at the end is a byte, then missing ones.
        {3, 2, address(0) + ": " + word + " 41XX " + repeated("XXXX ", 6) + ": ..A\n"},
        // Units of three: five groups, fifteen bytes a line, bytes in memory order.
        {9, 3, address(0) + ": 010241 7F207E 0080FF XXXXXX XXXXXX : ..A. ~...\n"},
        // A unit width of 0 counts as 1.
        {2, 0, address(0) + ": 01 02 " + repeated("XX ", 14) + ": ..\n"},
        // A unit wider than the data is the data's length.
        {2, 8, address(0) + ": " + word + " " + repeated("XXXX ", 7) + ": ..\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " width " + std::to_string(c.width));
        capture.clear();
        trace.put(static_cast<const void*>(low), c.length, c.width);
        EXPECT_EQ(c.text, capture.text());
    }
}

TEST_F(TraceValues, HexDumpOfNothingWritesNothingAndHighAddressesShowSixteenDigits)
{
    const char bytes[] = "xy";
    // Two separate reasons to write nothing: a null address with a length, and a valid address
    // with length 0.
    trace.put(static_cast<const void*>(nullptr), 4, 1).put(static_cast<const void*>(bytes), 0, 1);
    EXPECT_EQ("", capture.text());

    trace.put(static_cast<const void*>(bytes), 2, 1);
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    // The address of the last byte decides, not that of the first: two bytes starting at
    // 0xFFFFFFFF end above the 32-bit range and need sixteen digits.
    const int digits = at + 1 > 0xFFFFFFFFu ? 16 : 8;
    const std::string text = capture.text();
    // The 8 is the length of ": 78 79 ". Only the two ends of the line are compared, since the
    // padding between them is checked by the tests above.
    EXPECT_EQ(hexOf(at, digits) + ": 78 79 ", text.substr(0, static_cast<std::size_t>(digits) + 8));
    EXPECT_EQ(": xy\n", text.substr(text.size() - 5));
}

}  // namespace
