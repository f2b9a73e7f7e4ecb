// The scope tracer: entry and exit lines, their object and status values, and
// the indentation of what lies between.
#include <gtest/gtest.h>
#include <talvenp/tBlockTracer.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <functional>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr tSSVersion kVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);
// 4779 is 0x12AB, the text expected after "this=". No object lives there, so the pointer may be
// printed but not dereferenced.
const void* const kObject = reinterpret_cast<const void*>(std::uintptr_t{4779});

// Supplies the engine and the capture through its base, and drops the prefix so that a test can
// compare whole lines. A test that wants the prefix sets a width again itself.
class BlockTracer : public talvenpTest::tTraceTest {
protected:
    // Without a prefix the lines are their indentation and text alone.
    void SetUp() override
    {
        tTraceTest::SetUp();
        trace.configure("--prefixwidth 0");
    }
    using tLines = std::vector<std::string>;
};

TEST_F(BlockTracer, WorkedExampleWithTheDefaultPrefix)
{
    trace.configure("--prefixwidth 50");
    // Declared outside the traced scope because the tracer keeps its address and reads it again
    // when the scope ends.
    i32 status = 0;
    {
        tBlockTracer f("myComp", kVersion, 123, "c:\\src\\foo.cpp", 100, "f", kObject, &status, trace);
        trace.putPrefix("myComp", kVersion, 124, "c:\\src\\foo.cpp", 100).put("inside").endl();
        // Changed after the entry line is out: that line shows 0 and the exit line shows -5.
        status = -5;
    }
    // "[myComp--123--foo.cpp" has 21 characters, so 28 dashes fill it to 49 and "]" is the 50th,
    // the configured width. The blank follows outside that width.
    const std::string prefix = "[myComp--123--foo.cpp" + std::string(49 - 21, '-') + "] ";
    const std::string inner = "[myComp--124--foo.cpp" + std::string(49 - 21, '-') + "] ";
    EXPECT_EQ((tLines{prefix + "f; this=0x12AB; tStatus=0 {", inner + "  inside", prefix + "} tStatus=-5; f"}),
              capture.lines());
}

TEST_F(BlockTracer, WhatEachFormShows)
{
    // Both status variables are captured by reference and keep what a case stores in them, so the
    // expected entry values 7 and 0 hold for one run of each case.
    tStatus2 status2;
    i32 code = 7;
    const struct {
        const char* name;
        std::function<void()> scope;
        tLines lines;
    } cases[] = {
        {"nothing",
         [&] { tBlockTracer t("c", kVersion, 1, "f", 100, nullptr, nullptr, static_cast<i32*>(nullptr), trace); },
         {"{", "} "}},
        {"message only",
         [&] { tBlockTracer t("c", kVersion, 1, "f", 100, "g", nullptr, static_cast<tStatus2*>(nullptr), trace); },
         {"g; {", "} g"}},
        {"object only",
         [&] { tBlockTracer t("c", kVersion, 1, "f", 100, nullptr, kObject, static_cast<i32*>(nullptr), trace); },
         {"this=0x12AB; {", "} "}},
        {"status code at exit, not at entry",
         [&] {
             tBlockTracer t("c", kVersion, 1, "f", 100, "h", nullptr, &code, trace);
             code = -50352;
         },
         {"h; tStatus=7 {", "} tStatus=-50352; h"}},
        {"status object",
         [&] {
             tBlockTracer t("c", kVersion, 1, "f", 100, "k", kObject, &status2, trace);
             status2.setCode(-50150, "talvenp", "k.cpp", 3);
         },
         {"k; this=0x12AB; tStatus2 code=0 {", "} tStatus2 code=-50150; k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // The tracer is destroyed before this call returns, so the exit line is already captured
        // when the lines are compared.
        c.scope();
        EXPECT_EQ(c.lines, capture.lines());
        EXPECT_EQ(0, trace.getNestingLevel());
    }
}

TEST_F(BlockTracer, NestedScopesIndentWhatLiesBetween)
{
    {
        tBlockTracer outer("c", kVersion, 1, "f", 100, "outer", nullptr, static_cast<i32*>(nullptr), trace);
        trace.putPrefix("c", kVersion, 2, "f", 100).put("a").endl();
        {
            tBlockTracer inner("c", kVersion, 3, "f", 100, "inner", nullptr, static_cast<i32*>(nullptr), trace);
            EXPECT_EQ(2, trace.getNestingLevel());
            // The static count stays 0 with two scopes open on this engine; the indentation
            // follows the engine's own level.
            EXPECT_EQ(0u, tBlockTracer::getNestingLevel());
            trace.putPrefix("c", kVersion, 4, "f", 100).put("b").endl();
        }
        EXPECT_EQ(1, trace.getNestingLevel());
    }
    // Each level adds two blanks. An entry line is written before its scope raises the level and
    // an exit line after it is lowered, so both braces of "inner" stand at level 1 and "b" at
    // level 2.
    EXPECT_EQ((tLines{"outer; {", "  a", "  inner; {", "    b", "  } inner", "} outer"}), capture.lines());
    EXPECT_EQ(0, trace.getNestingLevel());
}

TEST_F(BlockTracer, LinesThatAreNotWrittenStillMoveTheLevel)
{
    {
        // Verbosity 10 fails the default filter: nothing of this scope is written.
        tBlockTracer quiet("c", kVersion, 1, "f", 10, "quiet", kObject, static_cast<i32*>(nullptr), trace);
        EXPECT_EQ(1, trace.getNestingLevel());
        trace.putPrefix("c", kVersion, 2, "f", 100).put("inside").endl();
    }
    // The two blanks come from the unwritten scope around this line.
    EXPECT_EQ((tLines{"  inside"}), capture.lines());
    // The silent exit must lower the level too, or later lines would stay indented.
    EXPECT_EQ(0, trace.getNestingLevel());
}

}  // namespace
