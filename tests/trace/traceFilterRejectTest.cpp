// Filter values that option text cannot carry back are not made into terms, so
// that every saved configuration reads back as the same filter; nor are numbers
// that do not fit in 32 bits.
#include <gtest/gtest.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <string>

namespace {

class TraceFilterValues : public talvenpTest::tTraceTest {};

TEST_F(TraceFilterValues, TextValuesThatCannotBeWrittenBackMakeNoTerm)
{
    const char* const rejected[] = {
        "--compname ==",         // no value
        "--compname \"==a b\"",  // a blank
        "--filename ==a|b",      // "|" ends a value
        "--compver ==1&2",       // "&" ends a value
        "--compname ==<x",       // a leading operator character joins the operator
        "--compname ==a\"b",     // a double quote ends the quoted expression
    };
    for (const char* text : rejected) {
        talvenpTest::resetTraceEngine(&capture);
        trace.configure(text);
        const std::string inquired = talvenpTest::inquireText(trace);
        EXPECT_NE(std::string::npos, inquired.find(" --filter \"verbosity>=100\" ")) << text << ": " << inquired;
    }
    // Values that can be written back are kept, and the text reads back the same.
    talvenpTest::resetTraceEngine(&capture);
    trace.configure("--compname ==my.Comp --filter \"&& filename!=a.cpp || line<=0x10\"");
    const std::string inquired = talvenpTest::inquireText(trace);
    EXPECT_NE(std::string::npos,
              inquired.find(" --filter \"verbosity>=100 && compname==my.Comp && filename!=a.cpp || linenumber<=16\" "))
        << inquired;
    trace.configure(inquired.c_str());
    EXPECT_EQ(talvenpTest::uncalibrated(inquired), talvenpTest::uncalibrated(talvenpTest::inquireText(trace)));
}

TEST_F(TraceFilterValues, NumbersBeyond32BitsMakeNoTerm)
{
    // Wrapped, such a number would compare lines with a value nobody gave.
    const char* const wrapping[] = {
        "--verbosity >=99999999999",
        "--linenumber ==0x100000000",
        "--threadid ==2#111111111111111111111111111111111",
        "--filter \"&& linenumber<4294967296\"",
    };
    for (const char* text : wrapping) {
        talvenpTest::resetTraceEngine(&capture);
        trace.configure(text);
        const std::string inquired = talvenpTest::inquireText(trace);
        EXPECT_NE(std::string::npos, inquired.find(" --filter \"verbosity>=100\" ")) << text << ": " << inquired;
    }
    talvenpTest::resetTraceEngine(&capture);
    trace.configure("--linenumber <=4294967295");
    EXPECT_NE(std::string::npos,
              talvenpTest::inquireText(trace).find(" --filter \"verbosity>=100 && linenumber<=4294967295\" "));
}

}  // namespace
