// Runs with QZM_TRACE_CONFIG set in its environment (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <talvenp/tTrace.h>

#include <cstdlib>
#include <string>

using namespace nTALVEN100;

TEST(TraceLoad, EnvironmentConfigurationIsAppliedAtLoad)
{
    ASSERT_NE(nullptr, std::getenv("QZM_TRACE_CONFIG"));
    tTrace& trace = tTrace::getInstance();
    unsigned int length = 0;
    // The first call passes no buffer and only asks for the length; the second fills a string of
    // exactly that size.
    trace.inquire(nullptr, 0, &length);
    std::string text(length, '\0');
    trace.inquire(text.data(), length, nullptr);
    // The length counts the terminating null, which std::string keeps on its own; left in, it
    // would make the comparison below fail.
    text.resize(length - 1);
    EXPECT_EQ(
        "--on --destination pal --compname on --compver off --linenumber on --filename on --filepath off "
        "--threadid off --timestamp on --timedelta off --verbosity on --indent on --truncation on "
        "--prefixwidth 30 --filter \"compname==loaded\" --mutex off --calibrate 0 0 0",
        text);
}
