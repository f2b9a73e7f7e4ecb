// The engine's writers, chunks, endl, putf, the text overloads and the PAL
// destination.
#include <gtest/gtest.h>
#include <qzpal/cpu.h>
#include <qzpal/debug.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::tDebugOutputCapture;

namespace {

class TraceCore : public talvenpTest::tTraceTest {};

TEST(TraceEngine, DefaultConfigurationReadsBackExactly)
{
    talvenpTest::resetTraceEngine();
    tTrace& t = tTrace::getInstance();
    const std::string expected =
        "--on --destination pal --compname on --compver off --linenumber on --filename on --filepath off "
        "--threadid off --timestamp off --timedelta off --verbosity off --indent on --truncation on "
        "--prefixwidth 50 --filter \"verbosity>=100\" --mutex off --calibrate 0 0 0";

    unsigned int length = 0;
    t.inquire(nullptr, 0, &length);
    EXPECT_EQ(expected.size() + 1, length);

    std::string buffer(length, 'x');
    t.inquire(buffer.data(), length, nullptr);
    EXPECT_STREQ(expected.c_str(), buffer.c_str());

    // One byte short: the text loses its last character, stays terminated, and
    // the full size is still reported.
    std::string shorter(length - 1, 'x');
    unsigned int reported = 0;
    t.inquire(shorter.data(), length - 1, &reported);
    EXPECT_EQ(expected.substr(0, expected.size() - 1), shorter.c_str());
    EXPECT_EQ(length, reported);
}

TEST(TraceEngine, GetInstanceIgnoresTheName)
{
    EXPECT_EQ(&tTrace::getInstance(), &tTrace::getInstance("trace"));
    EXPECT_EQ(&tTrace::getInstance(), &tTrace::getInstance(nullptr));
    EXPECT_EQ(&tTrace::getInstance(), &tTrace::getInstance("anything"));
}

TEST_F(TraceCore, LongTextLeavesInChunksOfAtMost253)
{
    const std::string text(300, 'a');
    trace.put(text.c_str());
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ(std::string(253, 'a'), capture.chunks[0]);
    EXPECT_EQ(std::string(47, 'a'), tTraceTestAccess::pending(trace));

    trace.endl();
    ASSERT_EQ(2u, capture.chunks.size());
    EXPECT_EQ(std::string(47, 'a') + "\n", capture.chunks[1]);
}

TEST_F(TraceCore, NewlineInsideOnePutKeepsTheWholeTextInOneChunk)
{
    trace.put("first\nsecond");
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ("first\nsecond", capture.chunks[0]);

    // Several puts of one line travel together at endl.
    trace.put("a").put("b").put(std::string_view("c")).endl();
    ASSERT_EQ(2u, capture.chunks.size());
    EXPECT_EQ("abc\n", capture.chunks[1]);
}

TEST_F(TraceCore, NothingIsWrittenWhileDisabledOrFiltered)
{
    // The end of every line, also of one that is not written, is what the next
    // delta counts from; the reading is taken while deltas are on.
    trace.enableTimeDelta();
    u64& lastLineEnd = tTraceTestAccess::lastLineEnd(trace);

    trace.disable();
    lastLineEnd = 0;
    trace.put("dropped").putf("%d", 5).put('x').endl();
    EXPECT_TRUE(capture.chunks.empty());
    EXPECT_NE(0u, lastLineEnd);
    trace.enable();

    // Verbosity 99 fails the default filter: the whole line is dropped.
    lastLineEnd = 0;
    trace.putPrefix("myComp", tSSVersion(), 1, "f.cpp", 99).put("dropped").putf("%s", "too").endl();
    EXPECT_TRUE(capture.chunks.empty());
    EXPECT_NE(0u, lastLineEnd);
    EXPECT_EQ(0u, tTraceTestAccess::suppressed(trace));

    // The next line starts unfiltered.
    trace.put("kept").endl();
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ("kept\n", capture.chunks[0]);
}

TEST_F(TraceCore, TextDroppedWhileOffStaysOutButBufferedTextWaits)
{
    trace.put("before ");
    trace.disable();
    trace.put("dropped ");
    trace.enable();
    trace.put("after").endl();
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ("before after\n", capture.chunks[0]);
}

TEST_F(TraceCore, PutfCutsAnOverlongTextAfterTheMessage)
{
    const std::string longText(2000, 'z');
    trace.putf("%s", longText.c_str());
    const std::string written = capture.text() + tTraceTestAccess::pending(trace);
    EXPECT_EQ("!!!Formatted string exceeds kMaxTraceLine characters!!!!" + std::string(1023, 'z'), written);
    trace.endl();

    capture.clear();
    // 1023 characters fit exactly; 1024 do not.
    trace.putf("%s", std::string(1023, 'y').c_str()).endl();
    EXPECT_EQ(std::string(1023, 'y') + "\n", capture.text());
    capture.clear();
    trace.putf("%s", std::string(1024, 'y').c_str()).endl();
    EXPECT_EQ(0u, capture.text().find("!!!Formatted"));

    capture.clear();
    trace.putf("%d-%s-%x", 42, "ab", 255u).endl();
    EXPECT_EQ("42-ab-ff\n", capture.text());
}

TEST_F(TraceCore, TextOverloadsWriteTheirCharacters)
{
    const char16_t wide[] = {0x0141, 0x0042};
    trace.put(std::u16string_view(wide, 2)).put("|");
    trace.put(tWideString(u"wide")).put(tWideString()).put(std::u16string_view()).put("|");
    trace.put(tString("narrow")).put("|");
    trace.put(std::string_view("view\0hidden", 11)).put("|");
    trace.put("counted\0zero", 9).put("|");
    trace.put(static_cast<const char*>(nullptr)).put(static_cast<const char*>(nullptr), 3);
    trace.put(static_cast<signed char>('s')).put(static_cast<unsigned char>('u')).put('c');
    trace.endl();

    // The counted put copies the terminator, which ends the chunk early at the
    // destination: what follows it in that chunk is not seen.
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_EQ("AB|wide|narrow|view|counted", capture.chunks[0]);
}

TEST_F(TraceCore, WideUnitWhoseLowByteIsZeroDoesNotCutTheLine)
{
    const char16_t wide[] = {u'a', 0x0100, u'b'};
    trace.put(std::u16string_view(wide, 3)).put(" end").endl();
    EXPECT_EQ("a?b end\n", capture.text());
    capture.clear();
    // A zero unit ends the wide text like a terminator.
    const char16_t stopped[] = {u'x', 0, u'y'};
    trace.put(std::u16string_view(stopped, 3)).endl();
    EXPECT_EQ("x\n", capture.text());
}

// A wide text reaches the destination in the chunks of the same narrow text:
// the chunk rule looks at whole puts, not at pieces of one.
TEST_F(TraceCore, WideTextIsChunkedAsTheSameNarrowText)
{
    struct tCase {
        std::size_t length;
        std::size_t newlineAt;  // npos: none
        std::size_t pending;    // characters already in the line buffer
    };
    const tCase cases[] = {
        {300, 10, 0},  {300, std::string::npos, 0}, {129, 5, 0}, {253, 252, 0}, {600, 300, 0}, {300, 10, 100},
        {60, 59, 200}, {506, std::string::npos, 0}};
    for (const tCase& c : cases) {
        std::string narrow(c.length, 'w');
        if (c.newlineAt != std::string::npos) narrow[c.newlineAt] = '\n';
        const std::u16string wide(narrow.begin(), narrow.end());
        const std::string before(c.pending, 'p');

        capture.clear();
        trace.put(before.c_str()).put(narrow.c_str()).endl();
        const std::vector<std::string> expected = capture.chunks;

        capture.clear();
        trace.put(before.c_str()).put(std::u16string_view(wide)).endl();
        EXPECT_EQ(expected, capture.chunks) << c.length << " units, newline at " << c.newlineAt;
    }
    // 300 units with a newline at unit 10: 253 characters when the buffer
    // fills, then the other 47 and the newline of endl.
    std::u16string wide(300, u'w');
    wide[10] = u'\n';
    capture.clear();
    trace.put(std::u16string_view(wide)).endl();
    ASSERT_EQ(2u, capture.chunks.size());
    EXPECT_EQ(253u, capture.chunks[0].size());
    EXPECT_EQ(48u, capture.chunks[1].size());
}

TEST(PALTraceDestination, PrintsThroughTheDebuggerOutput)
{
    tPALTraceDestination& pal = tPALTraceDestination::getInstance();
    EXPECT_EQ(&pal, &tPALTraceDestination::getInstance());
    {
        tDebugOutputCapture out;
        pal.put("abcdef", 3);
        pal.put("|");
        pal.put("100%s");
        pal.put(static_cast<const char*>(nullptr));
        pal.put("xy", 0);
        // A counted text ends at its first NUL, as "%.*s" ends it.
        pal.put("de\0fg", 5);
        EXPECT_EQ("abc|100%sde", out.text);
    }
    {
        // A text longer than any formatting buffer arrives whole, in one piece.
        std::vector<std::string> pieces;
        const tDebugOutputSink previous = palSetDebugOutputSink(
            [](void* context, const char* text, std::size_t length) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
            },
            &pieces);
        const std::string longText(5000, 'q');
        pal.put(longText.c_str(), 4999);
        pal.put(longText.c_str());
        palSetDebugOutputSink(previous, nullptr);
        ASSERT_EQ(2u, pieces.size());
        EXPECT_EQ(longText.substr(0, 4999), pieces[0]);
        EXPECT_EQ(longText, pieces[1]);
    }
    EXPECT_STREQ("PAL print to debugger", pal.getDescription());
    EXPECT_EQ(1u, pal.open());

    char buffer[32];
    unsigned int length = 0;
    char* end = pal.inquire(buffer, sizeof buffer, &length);
    EXPECT_STREQ(" --destination pal", buffer);
    EXPECT_EQ(19u, length);
    EXPECT_EQ(buffer + 18, end);

    char small[6];
    pal.inquire(small, sizeof small, &length);
    EXPECT_STREQ(" --de", small);
    EXPECT_EQ(19u, length);
}

TEST(PALTraceDestination, EngineLinesReachTheDebuggerOutput)
{
    talvenpTest::resetTraceEngine();
    tDebugOutputCapture out;
    tTrace::getInstance().put("to the debugger").endl();
    EXPECT_EQ("to the debugger\n", out.text);
}

}  // namespace
