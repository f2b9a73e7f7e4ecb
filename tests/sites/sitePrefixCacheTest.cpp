// A trace site keeps the prefix of its written line: every line it writes
// must stay byte for byte and chunk for chunk what the engine writes for the
// same prefix, and every change of the configuration is seen at the very next
// line.
#define TALVEN_COMPONENT_NAME "prefComp"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)

#include <gtest/gtest.h>
#include <talvenp/traceMacros.h>

#include "support/traceCapture.h"

#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr tSSVersion kVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7);

// The one site under test; returns its line number.
unsigned int lineAtSite(unsigned int verbosity, int value)
{
    const unsigned int line = __LINE__ + 1;  // the line of the site
    TALVEN_TRACE_LINE(verbosity, "value=", value);
    return line;
}

class SitePrefixCache : public talvenpTest::tTraceTest {
protected:
    // The chunks of the site's line and of the same line through the engine's
    // calls, each after the same leading text.
    void expectSameAsEngine(unsigned int verbosity, int value, const std::string& before = "")
    {
        capture.clear();
        if (!before.empty()) trace.put(before.c_str());
        const unsigned int line = lineAtSite(verbosity, value);
        const std::vector<std::string> site = capture.chunks;
        capture.clear();
        if (!before.empty()) trace.put(before.c_str());
        trace.putPrefix(TALVEN_COMPONENT_NAME, kVersion, line, __FILE__, verbosity).put("value=").put(value).endl();
        EXPECT_EQ(capture.chunks, site);
    }
};

TEST_F(SitePrefixCache, EveryChangeIsSeenAtTheNextLine)
{
    // Inside a scope the lines are indented, so that "--indent off" changes them.
    TALVEN_TRACE_SCOPE(100, "changes");
    const char* const changes[] = {
        "--compname off",   "--linenumber off", "--filename off",   "--filepath on",
        "--prefixwidth 12", "--prefixwidth 0",  "--truncation off", "--verbosity on",
        "--compver on",     "--threadid on",    "--indent off",     "--prefixwidth 90",
        "--compname on",    "--truncation on",  "--threadid off",   "--filter \"verbosity>=100 && compname==prefComp\"",
        "--prefixwidth 1",  "--prefixwidth 50",
    };
    // The first line fills the cache, the second is written from it.
    expectSameAsEngine(100, 1);
    expectSameAsEngine(100, 2);
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        trace.configure(change);
        expectSameAsEngine(100, 3);
        expectSameAsEngine(100, 4);
    }
}

TEST_F(SitePrefixCache, RejectionAndAnotherKeyAreSeenAtTheNextLine)
{
    lineAtSite(100, 1);
    lineAtSite(100, 2);
    capture.clear();
    trace.configure("--filter \"verbosity>=200\"");
    lineAtSite(100, 3);
    EXPECT_TRUE(capture.chunks.empty());
    trace.configure("--filter \"verbosity>=100\"");
    expectSameAsEngine(100, 4);
    // Another verbosity at the same site takes the engine's path.
    trace.configure("--verbosity on");
    expectSameAsEngine(100, 5);
    expectSameAsEngine(150, 6);
    expectSameAsEngine(100, 7);
    trace.disable();
    capture.clear();
    lineAtSite(100, 8);
    EXPECT_TRUE(capture.chunks.empty());
    trace.enable();
    expectSameAsEngine(100, 9);
}

TEST_F(SitePrefixCache, NestingLevelIsSeenAtTheNextLine)
{
    expectSameAsEngine(100, 1);
    {
        TALVEN_TRACE_SCOPE(100, "outer");
        expectSameAsEngine(100, 2);
        {
            TALVEN_TRACE_SCOPE(100, "inner");
            expectSameAsEngine(100, 3);
            EXPECT_NE(std::string::npos, capture.text().find("]     value=3"));
        }
        expectSameAsEngine(100, 4);
    }
    expectSameAsEngine(100, 5);
    EXPECT_NE(std::string::npos, capture.text().find("] value=5"));
}

TEST_F(SitePrefixCache, PrefixAfterPendingTextKeepsTheChunks)
{
    expectSameAsEngine(100, 1);
    // Pending text of every length around the point where the prefix no longer
    // fits: the chunks must end where the engine ends them.
    for (std::size_t n = 180; n < 253; n += 3) {
        SCOPED_TRACE(n);
        expectSameAsEngine(100, 2, std::string(n, 'x'));
    }
    // The indentation counts as part of what must fit.
    TALVEN_TRACE_SCOPE(100, "one");
    TALVEN_TRACE_SCOPE(100, "two");
    TALVEN_TRACE_SCOPE(100, "three");
    for (std::size_t n = 180; n < 253; ++n) {
        SCOPED_TRACE(n);
        expectSameAsEngine(100, 3, std::string(n, 'x'));
    }
}

TEST_F(SitePrefixCache, KeptPrefixServesLinesUnderTheMutex)
{
    trace.configure("--mutex on");
    expectSameAsEngine(100, 1);
    expectSameAsEngine(100, 2);
    expectSameAsEngine(100, 3, "pending text ");
    expectSameAsEngine(100, 4, std::string(240, 'p'));
    trace.configure("--mutex off");
    // No line holds the mutex any more: another thread's line goes through.
    std::thread other([] { lineAtSite(100, 5); });
    other.join();
    EXPECT_NE(std::string::npos, capture.text().find("value=5\n"));
}

TEST_F(SitePrefixCache, FieldsThatVaryPerLineAreNeverKept)
{
    trace.configure("--timestamp on --filename off");
    lineAtSite(100, 1);
    lineAtSite(100, 2);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(lines[0].substr(0, 50), lines[1].substr(0, 50));
}

TEST_F(SitePrefixCache, LinesFromSeveralThreadsAtOneSiteStayWhole)
{
    constexpr int kThreads = 6;
    constexpr int kLines = 500;
    trace.configure("--mutex on");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) lineAtSite(100, t * kLines + i);
        });
    for (auto& th : threads) th.join();
    trace.configure("--mutex off");
    // The prefix kept under the mutex serves the next line too.
    lineAtSite(100, -1);

    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines + 1), lines.size());
    capture.clear();
    const unsigned int line = lineAtSite(100, 0);
    const std::string prefix = capture.text().substr(0, capture.text().find("value="));
    std::vector<bool> seen(kThreads * kLines, false);
    for (const std::string& text : lines) {
        ASSERT_EQ(prefix, text.substr(0, prefix.size())) << text;
        const int value = std::stoi(text.substr(prefix.size() + 6));
        if (value < 0) continue;
        ASSERT_LT(value, kThreads * kLines);
        EXPECT_FALSE(seen[static_cast<std::size_t>(value)]);
        seen[static_cast<std::size_t>(value)] = true;
    }
    EXPECT_NE(std::string::npos, prefix.find(std::to_string(line)));
}

}  // namespace

namespace {

class TraceChunks : public talvenpTest::tTraceTest {};

// A newline in a field ends the chunk after that field; one that the width
// cuts away ends nothing.
TEST_F(TraceChunks, NewlineInAPrefixFieldEndsTheChunkOnlyWhereItIsWritten)
{
    struct tCase {
        const char* component;
        const char* file;
        std::vector<std::string> chunks;
    };
    const std::string pad = std::string(49 - 20, '-') + "] m\n";
    const std::vector<tCase> cases = {
        {"myComp", "dir/fo\no.cpp", {"[myComp--7--fo\no.cpp", pad}},
        {"my\nC", "foo.cpp", {"[my\nC", "--7--foo.cpp" + std::string(49 - 17, '-') + "] m\n"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        capture.clear();
        trace.putPrefix(cases[i].component, tSSVersion(), 7, cases[i].file, 100).put("m").endl();
        EXPECT_EQ(cases[i].chunks, capture.chunks) << i;
    }
    // Cut away by the width: one chunk.
    const std::string longFile = "d/" + std::string(60, 'f') + "\n.cpp";
    capture.clear();
    trace.putPrefix("c", tSSVersion(), 7, longFile.c_str(), 100).put("m").endl();
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ("[c--7--" + std::string(42, 'f') + "] m\n", capture.chunks[0]);
}

// A number near the end of the buffer: the buffer goes out full, as with any text.
TEST_F(TraceChunks, NumberAtTheEndOfTheBufferFillsItFirst)
{
    for (std::size_t n = 225; n < 253; ++n) {
        SCOPED_TRACE(n);
        capture.clear();
        trace.put(std::string(n, 'x').c_str()).put(-1234567890123456789LL).endl();
        const std::string all = std::string(n, 'x') + "-1234567890123456789\n";
        EXPECT_EQ(all, capture.text());
        if (all.size() > 253) {
            ASSERT_EQ(2u, capture.chunks.size());
            EXPECT_EQ(253u, capture.chunks[0].size());
        } else {
            EXPECT_EQ(1u, capture.chunks.size());
        }
    }
}

}  // namespace
