#pragma once
// A floating-point value that the trace writes as the shortest text that reads
// back to the same value: 0.1 as "0.1", 1e300 as "1e+300", -0.0 as "-0",
// infinities as "inf" and "-inf", NaN as "nan" or "-nan". Plain put(double)
// keeps its exponent form of 17 significant digits ("%.16Le").
//
//     TALVEN_TRACE_LINE(100, "ratio=", tShortest{ratio});
//     trace.put("ratio=").put(tShortest{ratio}).endl();
//
// A float is written as the shortest text of the float (0.1f as "0.1"), which
// reads back through strtof or std::from_chars<float>. Other types are not
// taken: an integer is put as an integer.
#include <charconv>
#include <system_error>

namespace nTALVEN100 {

struct tShortest {
    constexpr tShortest(double number) noexcept : value(number), single(false) {}
    constexpr tShortest(float number) noexcept : value(static_cast<double>(number)), single(true) {}

    // The longest text, such as "-2.2250738585072014e-308".
    enum : unsigned int { kMaxText = 24 };

    double value;
    // The value is a float, and its text is the float's.
    bool single;
};

// The text of the value at out, where kMaxText characters have room; returns
// its end. No terminator is written.
inline char* shortestText(char* out, tShortest number) noexcept
{
    char* const end = out + tShortest::kMaxText;
    const std::to_chars_result result = number.single ? std::to_chars(out, end, static_cast<float>(number.value))
                                                      : std::to_chars(out, end, number.value);
    return result.ec == std::errc{} ? result.ptr : out;
}

}  // namespace nTALVEN100
