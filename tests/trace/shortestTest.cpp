// tShortest writes a number as the shortest text that reads back to it, at a
// trace site (whose line may go straight into a client's buffer) and through
// the engine's own calls alike; put(double) keeps its exponent form.
#define TALVEN_COMPONENT_NAME "shortComp"
#define TALVEN_COMPONENT_VERSION 0x0100C001u

#include <gtest/gtest.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tShortest.h>
#include <talvenp/traceMacros.h>

#include "support/traceCapture.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

// The values of a line after its prefix.
std::string afterPrefix(const std::string& line)
{
    const std::size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

class Shortest : public talvenpTest::tTraceTest {
protected:
    // The text of the value at a site whose lines reach a client's buffer
    // (the second line of a site goes straight in), and through the engine's
    // calls into the capture; both must agree.
    std::string written(tShortest value)
    {
        std::vector<char> bytes(512, 'x');
        long position = 0;
        std::string direct;
        {
            tCTFTraceDestination destination(bytes.data(), position, static_cast<long>(bytes.size()));
            trace.setDestination(destination);
            position = 0;
            for (int i = 0; i < 2; ++i) {
                const long start = position;
                TALVEN_TRACE_LINE(100, value);
                direct = afterPrefix(std::string(bytes.data() + start, static_cast<std::size_t>(position - start)));
            }
            trace.setDestination(capture);
        }
        capture.chunks.clear();
        trace.putPrefix("shortComp", tSSVersion(0x0100C001u), 1, "f.cpp", 100).put(value).endl();
        const std::string engine = afterPrefix(capture.text());
        EXPECT_EQ(engine, direct);
        return direct.empty() ? direct : direct.substr(0, direct.size() - 1);  // without the newline
    }
};

struct tCase {
    double value;
    const char* text;
};

TEST_F(Shortest, DoublesAreWrittenShortestAndReadBackTheSame)
{
    const double inf = std::numeric_limits<double>::infinity();
    const tCase cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1.5, "1.5"},
        {100.0, "100"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e300, "1e+300"},
        {1e21, "1e+21"},
        // As long as its exponent form, so written in full, with the exact digits.
        {123456789012345680000.0, "123456789012345683968"},
        {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MIN, "-2.2250738585072014e-308"},  // the longest text
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {DBL_MIN - std::numeric_limits<double>::denorm_min(), "2.225073858507201e-308"},  // largest denormal
        {-3 * std::numeric_limits<double>::denorm_min(), "-1.5e-323"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = written(tShortest{c.value});
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), std::size_t{tShortest::kMaxText});
        const double back = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << "reads back as " << back;
    }
}

TEST_F(Shortest, NotANumberKeepsItsSign)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(written(tShortest{nan}), "nan");
    EXPECT_EQ(written(tShortest{-nan}), "-nan");
    EXPECT_TRUE(std::isnan(std::strtod(written(tShortest{nan}).c_str(), nullptr)));
}

TEST_F(Shortest, FloatsAreWrittenAsTheFloat)
{
    EXPECT_EQ(written(tShortest{0.1f}), "0.1");
    EXPECT_EQ(written(tShortest{16777217.0f}), "16777216");
    EXPECT_EQ(written(tShortest{std::numeric_limits<float>::denorm_min()}), "1e-45");
    EXPECT_EQ(written(tShortest{-FLT_MAX}), "-3.4028235e+38");
    const std::string text = written(tShortest{1.0f / 3});
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), 1.0f / 3);
}

TEST_F(Shortest, PlainDoublesKeepTheExponentForm)
{
    trace.putPrefix("shortComp", tSSVersion(0x0100C001u), 1, "f.cpp", 100)
        .put(0.1)
        .put(" ")
        .put(-0.0)
        .put(" ")
        .put(tShortest{0.1})
        .endl();
    EXPECT_EQ(afterPrefix(capture.text()), "1.0000000000000001e-01 -0.0000000000000000e+00 0.1\n");
}

TEST_F(Shortest, ARejectedLineWritesNothing)
{
    trace.putPrefix("shortComp", tSSVersion(0x0100C001u), 1, "f.cpp", 10).put(tShortest{0.5}).endl();
    TALVEN_TRACE_LINE(10, tShortest{0.25});
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
