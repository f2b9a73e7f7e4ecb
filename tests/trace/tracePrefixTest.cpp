// The line prefix: fields, width, truncation, file names, nesting and the time
// delta.
#include <gtest/gtest.h>
#include <qzpal/thread.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "support/traceCapture.h"

#include <cstring>
#include <string>

using namespace nTALVEN100;

namespace {

// Traces lines into a capture and compares the exact characters that arrive, so that a change to
// any part of the prefix shows up. Most tests call line(), which writes "msg" with a fixed version
// and line number 123; tests that look at chunks or at several lines read the capture directly.
// The options, the nesting level and the time counters belong to the engine and carry over from
// one line to the next, so the order of calls inside a test matters. Where a result depends on
// time, the expected value is computed from the engine's own counters, read through
// tTraceTestAccess.
class TracePrefix : public talvenpTest::tTraceTest {
protected:
    // Writes one line and returns what reached the destination, newline removed.
    std::string line(const char* component = "myComp", const char* file = "c:\\src\\foo.cpp",
                     tTrace::tTraceType type = tTrace::kTraceNormal, unsigned int level = 100)
    {
        // Drops what earlier lines wrote, so the result is this line alone. The nesting level is
        // left as it is, and the blanks it adds are part of the returned text.
        capture.clear();
        trace.putPrefix(component, tSSVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0), 123, file, level, type)
            .put("msg")
            .endl();
        std::string text = capture.text();
        // A line that was filtered out leaves the text empty, and back() may not be called on an
        // empty string.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

TEST_F(TracePrefix, DefaultPrefixIsPaddedToColumn49AndClosed)
{
    // The directory of the default file is dropped. "[myComp--123--foo.cpp" is 21 characters, and
    // 28 dashes bring it to 49, so the closing bracket stands at index 49, the last place of a 50
    // character prefix.
    const std::string expected = "[myComp--123--foo.cpp" + std::string(28, '-') + "] msg";
    EXPECT_EQ(expected, line());
    EXPECT_EQ(49u, expected.find("] "));

    // Inside two open scopes: four more blanks, the message in column 56.
    trace.putPrefix("myComp", tSSVersion(), 1, "a.cpp", 100, tTrace::kTraceBlockEntry).endl();
    // This entry line is itself written at level 1 and then raises the level to 2. At two blanks a
    // level, the next message moves from index 51 to index 55.
    trace.putPrefix("myComp", tSSVersion(), 2, "a.cpp", 100, tTrace::kTraceBlockEntry).endl();
    EXPECT_EQ("[myComp--123--foo.cpp" + std::string(28, '-') + "]     msg", line());
}

TEST_F(TracePrefix, WidthTruncationAndFieldsTable)
{
    // Longer than the default prefix. With truncation on, 48 of its characters fit between the
    // brackets (1 + 48 + 1 = 50) and the fields after it vanish.
    const std::string name60(60, 'n');
    const std::string tid = [] {
        char text[16];
        xitoa(text, tThreadUtility::getCurrentThreadId(), 16);
        return std::string(text);
    }();
    // One row: the options, the two fields that vary, and the whole expected line. The width
    // counts both brackets: at 20, 19 characters of "[myComp--123--foo.cpp" remain and "]" is the
    // twentieth. Width 0 removes the prefix while truncation is on, but only the padding while it
    // is off. With no field to show, blanks stand in for brackets and dashes, one more than the
    // width.
    struct tCase {
        const char* options;
        std::string component;
        const char* file;
        // In the file name rows the name begins after the last slash or backslash, so "a/b\\c.cpp"
        // gives "c.cpp" and "x/" gives nothing but padding. A slash in the first position stays,
        // as in "/foo.cpp".
        std::string expected;
    } cases[] = {
        {"--compname off --linenumber off --filename off", "myComp", "foo.cpp", std::string(51, ' ') + "msg"},
        {"--prefixwidth 0", "myComp", "foo.cpp", "msg"},
        {"--prefixwidth 0 --truncation off", "myComp", "foo.cpp", "[myComp--123--foo.cpp] msg"},
        {"--prefixwidth 1", "myComp", "foo.cpp", "] msg"},
        {"", name60, "foo.cpp", "[" + name60.substr(0, 48) + "] msg"},
        {"--truncation off", name60, "f.cpp", "[" + name60 + "--123--f.cpp] msg"},
        {"--prefixwidth 20", "myComp", "foo.cpp", "[myComp--123--foo.c] msg"},
        {"--prefixwidth 12", "myComp", "foo.cpp", "[myComp--12] msg"},
        {"--prefixwidth 10", "myComp", "foo.cpp", "[myComp--] msg"},
        {"--compname off --linenumber off --prefixwidth 12", "", "a/b\\c.cpp", "[c.cpp-----] msg"},
        {"--compname off --linenumber off --prefixwidth 12", "", "/foo.cpp", "[/foo.cpp--] msg"},
        {"--compname off --linenumber off --prefixwidth 12", "", "x/", "[----------] msg"},
        {"--compname off --linenumber off --prefixwidth 0 --truncation off --filepath", "", "a/b\\c.cpp",
         "[a/b\\c.cpp] msg"},
        {"--compname off --linenumber off --filename off --filepath on --prefixwidth 3", "myComp", "a/b.cpp",
         "    msg"},
        {"--compver --verbosity --prefixwidth 0 --truncation off", "myComp", "f.cpp",
         "[myComp--1.8.0f0--123--f.cpp--100] msg"},
        {"--compname off --linenumber off --filename off --threadid --prefixwidth 0 --truncation off", "myComp",
         "f.cpp", "[" + tid + "] msg"},
        {"--indent off", "myComp", "foo.cpp", "[myComp--123--foo.cpp" + std::string(28, '-') + "] msg"},
    };
    for (const auto& c : cases) {
        // Options add to those already set, so without a fresh engine one row's width or
        // switched-off fields would leak into the next.
        talvenpTest::resetTraceEngine(&capture);
        trace.configure(c.options);
        EXPECT_EQ(c.expected, line(c.component.c_str(), c.file)) << "options: " << c.options;
    }
}

TEST_F(TracePrefix, TimeFieldsAreDecimalCounterValues)
{
    trace.configure("--compname off --linenumber off --filename off --timestamp --prefixwidth 0 --truncation off");
    const std::string text = line();
    // Read after the line has ended: the engine keeps the counter value taken at the line's start,
    // which lets the test demand an exact match instead of a range.
    const u64 stamp = tTraceTestAccess::lineStart(trace);
    EXPECT_EQ("[" + std::to_string(stamp) + "] msg", text);
}

TEST_F(TracePrefix, PrototypeNamesTheEnabledFields)
{
    // With no options set, this shows which fields are on by default.
    trace.putPrefixPrototype().endl();
    EXPECT_EQ("tTrace::putPrefixPrototype=[compname--linenumber--filename]\n", capture.text());

    capture.clear();
    // These fields join the defaults. Each name appears at its place in the prefix, and "filepath"
    // takes the place of "filename".
    trace.configure("--compver --filepath --threadid --timestamp --timedelta --verbosity");
    trace.putPrefixPrototype().endl();
    EXPECT_EQ(
        "tTrace::putPrefixPrototype=[compname--compver--linenumber--filepath--threadid--timestamp--timedelta"
        "--verbosity]\n",
        capture.text());

    capture.clear();
    // The path alone, without the file name, shows nothing.
    trace.configure("--compname off --linenumber off --filename off --filepath on");
    // There is no reset in between, so the five other fields enabled above are still listed.
    trace.putPrefixPrototype().endl();
    EXPECT_EQ("tTrace::putPrefixPrototype=[compver--threadid--timestamp--timedelta--verbosity]\n", capture.text());
}

TEST_F(TracePrefix, NestingRisesAfterEntryAndFallsBeforeExit)
{
    trace.configure("--prefixwidth 0");
    // An exit line at level 0 keeps the level at 0.
    EXPECT_EQ("msg", line("myComp", "f.cpp", tTrace::kTraceBlockExit));
    EXPECT_EQ(0, trace.getNestingLevel());

    // An entry line is written before the level rises, and an exit line after it falls, so the two
    // lines of one scope share the same indentation.
    EXPECT_EQ("msg", line("myComp", "f.cpp", tTrace::kTraceBlockEntry));
    EXPECT_EQ(1, trace.getNestingLevel());
    EXPECT_EQ("  msg", line());
    EXPECT_EQ("  msg", line("myComp", "f.cpp", tTrace::kTraceBlockEntry));
    EXPECT_EQ("    msg", line());
    EXPECT_EQ("  msg", line("myComp", "f.cpp", tTrace::kTraceBlockExit));
    EXPECT_EQ("msg", line("myComp", "f.cpp", tTrace::kTraceBlockExit));
    EXPECT_EQ(0, trace.getNestingLevel());

    // Lines that are not written still move the level.
    trace.putPrefix("myComp", tSSVersion(), 1, "f.cpp", 1, tTrace::kTraceBlockEntry).put("dropped").endl();
    EXPECT_EQ(1, trace.getNestingLevel());
    EXPECT_EQ("  msg", line());
    trace.disable();
    // The scope was entered while tracing was on and is left while it is off. If this exit did not
    // count, every later line would stay indented.
    trace.putPrefix("myComp", tSSVersion(), 1, "f.cpp", 100, tTrace::kTraceBlockExit).endl();
    trace.enable();
    EXPECT_EQ(0, trace.getNestingLevel());
    EXPECT_EQ("msg", line());
}

TEST_F(TracePrefix, DeltaOfAFilteredLineIsCarriedToTheNextWrittenLine)
{
    trace.configure("--compname off --linenumber off --filename off --timedelta --prefixwidth 0 --truncation off");
    // This points into the engine itself, so the assignment below changes how the engine computes
    // its deltas until the entry is cleared at the end.
    u64* overhead = tTraceTestAccess::overhead(trace);
    overhead[2] = 7;  // the plain line's cost, left out of every plain delta
    tTraceTestAccess::carriedDelta(trace) = 0;

    trace.put("start").endl();
    const u64 firstEnd = tTraceTestAccess::lastLineEnd(trace);
    // Level 10 does not pass the filter, yet the line still takes its start and end times.
    trace.putPrefix("c", tSSVersion(), 1, "f", 10).put("filtered").endl();
    const u64 filteredStart = tTraceTestAccess::lineStart(trace);
    const u64 carried = tTraceTestAccess::carriedDelta(trace);
    EXPECT_EQ(filteredStart - (firstEnd + 7), carried);
    // Must be read before the next line, which stores its own end time in the same place.
    const u64 filteredEnd = tTraceTestAccess::lastLineEnd(trace);

    capture.clear();
    trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("written").endl();
    const u64 writtenStart = tTraceTestAccess::lineStart(trace);
    // With made-up times: a first end of 100 and a filtered start of 150 carry 150 - 107 = 43. If
    // the filtered line ends at 160 and the next starts at 200, that line shows 200 - 167 + 43 =
    // 76.
    const u64 delta = writtenStart - (filteredEnd + 7) + carried;
    EXPECT_EQ("[" + std::to_string(delta) + "] written\n", capture.text());
    // Writing the line uses up the carried time, so it is not counted a second time.
    EXPECT_EQ(0u, tTraceTestAccess::carriedDelta(trace));
    overhead[2] = 0;
}

TEST_F(TracePrefix, NewlineInsideAFieldEndsTheChunkAfterThatField)
{
    trace.configure("--prefixwidth 0 --truncation off");
    trace.putPrefix("my\nComp", tSSVersion(), 123, "foo.cpp", 100).put("msg").endl();
    // The chunk goes out when the field is complete, not at the newline itself. The "--" belongs
    // to the field that follows and so opens the second chunk.
    ASSERT_EQ(2u, capture.chunks.size());
    EXPECT_EQ("[my\nComp", capture.chunks[0]);
    EXPECT_EQ("--123--foo.cpp] msg\n", capture.chunks[1]);

    // A field longer than the line buffer goes out in full chunks.
    capture.clear();
    // The 600 characters are split as 252 + 253 + 95: the opening bracket takes one place of the
    // first chunk of 253, and the last chunk also holds the rest of the line.
    const std::string name(600, 'n');
    trace.putPrefix(name.c_str(), tSSVersion(), 1, "f", 100).put("msg").endl();
    ASSERT_EQ(3u, capture.chunks.size());
    EXPECT_EQ("[" + name.substr(0, 252), capture.chunks[0]);
    EXPECT_EQ(name.substr(252, 253), capture.chunks[1]);
    EXPECT_EQ(name.substr(505) + "--1--f] msg\n", capture.chunks[2]);
}

TEST_F(TracePrefix, CharPointerOverloadForwards)
{
    // Writable arrays decay to char* rather than const char*, which selects the other overload;
    // its output must be the same.
    char component[] = "myComp";
    char file[] = "c:\\src\\foo.cpp";
    trace.putPrefix(component, tSSVersion(), 123, file, 100, tTrace::kTraceNormal).put("msg").endl();
    EXPECT_EQ("[myComp--123--foo.cpp" + std::string(28, '-') + "] msg\n", capture.text());
}

// Keeps the beginning of what reaches it and counts the rest, for lines far
// longer than any capture should hold.
class tCountingDestination : public talvenpTest::tTraceCapture {
public:
    // Takes at most 256 characters from one call and stops once 256 are held, so head never
    // exceeds 511 characters however long the line is.
    iTraceDestination& put(const char* text, unsigned int count) override
    {
        if (head.size() < 256) head.append(text, count < 256 ? count : 256);
        total += count;
        return *this;
    }
    // Forwards to the counted form, so that both ways of writing add to the same total.
    iTraceDestination& put(const char* text) override
    {
        return put(text, static_cast<unsigned int>(std::strlen(text)));
    }
    std::string head;
    // 64 bits wide, because the line counted below is longer than a 32-bit number can express.
    u64 total = 0;
};

TEST_F(TracePrefix, WidestPrefixIsPaddedWithoutRunningOffTheLineBuffer)
{
#if defined(TALVENP_TEST_EMULATOR) || defined(__SANITIZE_THREAD__)
    // The line is four gigabytes of padding: a second natively, most of a
    // minute under an emulator or ThreadSanitizer, which add nothing here.
    GTEST_SKIP() << "four gigabytes of padding take too long here";
#endif
    // The pad width is one below the option's width; at the top of the 32-bit
    // range it and the close together no longer fit in 32 bits.
    tCountingDestination wide;
    trace.setDestination(wide);
    trace.configure("--prefixwidth 0xFFFFFFFF");
    // Starts counting here, so that only the line under test is in the total.
    wide.head.clear();
    wide.total = 0;
    trace.putPrefix("myComp", tSSVersion(), 123, "foo.cpp", 100, tTrace::kTraceNormal).put("msg").endl();
    EXPECT_EQ("[myComp--123--foo.cpp---", wide.head.substr(0, 24));
    // 4294967294 characters up to the bracket, two for "] " and four for "msg" and the newline
    // make 4294967300, just past 2 to the power of 32.
    EXPECT_EQ(u64{0xFFFFFFFEu} + 2 + 4, wide.total) << "padding, \"] \", \"msg\" and the newline";
    trace.configure("--prefixwidth 50");
    // The counting destination is a local object, so the engine must be pointed away from it
    // before the test returns.
    trace.setDestination(capture);
}

}  // namespace
