// Switching destinations, and the CTF destination over a client's buffer.
#include <gtest/gtest.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::tDebugOutputCapture;
using talvenpTest::tTraceCapture;

namespace {

class TraceDestination : public talvenpTest::tTraceTest {};

TEST_F(TraceDestination, SwitchTellsTheOldDestinationAndReturnsIt)
{
    // A local destination, so the engine has to be switched back to capture before the test ends;
    // otherwise it would keep a pointer to a destroyed object.
    tTraceCapture next("next capture");
    EXPECT_EQ(&capture, trace.setDestination(next));
    EXPECT_EQ(&next, trace.getDestination());
    EXPECT_EQ("Switching trace destination to next capture\n", capture.text());
    EXPECT_EQ(1, capture.closes);
    EXPECT_EQ(1, next.opens);
    // The switching line goes to the old destination before it is closed; the new one starts
    // empty.
    EXPECT_TRUE(next.chunks.empty());
    trace.setDestination(capture);
}

TEST_F(TraceDestination, DestinationThatCannotOpenLeavesTheOldOneRestored)
{
    tTraceCapture broken("broken capture");
    // A result of 0 from open() means failure. The option text below is what the engine asks the
    // old destination for and hands back to it, split at the spaces, when it restores it.
    broken.openResult = 0;
    capture.optionText = " --destination capture --speed 9";
    EXPECT_EQ(&capture, trace.setDestination(broken));
    EXPECT_EQ(&capture, trace.getDestination());
    EXPECT_EQ(
        std::vector<std::string>({"Switching trace destination to broken capture",
                                  "Trace destination couldn't be opened!", "Trace destination remains unchanged."}),
        capture.lines());
    // The old destination got its own option text back before reopening.
    ASSERT_EQ(1u, capture.configured.size());
    EXPECT_EQ(std::vector<std::string>({"--destination", "capture", "--speed", "9"}), capture.configured[0]);
    // This one open is the restore after the failed switch.
    EXPECT_EQ(1, capture.opens);
    EXPECT_TRUE(broken.chunks.empty());
}

TEST_F(TraceDestination, WhenNeitherOpensThePALDestinationTakesOver)
{
    tTraceCapture broken("broken capture");
    broken.openResult = 0;
    // Now the restore fails as well, which leaves the engine with the PAL destination as its last
    // resort.
    capture.openResult = 0;
    tDebugOutputCapture pal;
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.setDestination(broken));
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.getDestination());
    // The capture got the line written before the switch. The two failure lines come after it was
    // closed and go to the debugger output.
    EXPECT_EQ("Switching trace destination to broken capture\n", capture.text());
    EXPECT_EQ(
        "Trace destination couldn't be opened and previous destination couldn't be restored!\n"
        "The trace destination has been changed to PAL print to debugger by default\n",
        pal.text);
}

TEST_F(TraceDestination, OptionChoosesPAL)
{
    tDebugOutputCapture pal;
    // The words after "pal" are no options and have no effect on the choice.
    trace.configure("--destination pal ignored tokens");
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.getDestination());
    EXPECT_EQ("Switching trace destination to PAL print to debugger\n", capture.text());
    capture.clear();
    // As the last token, --destination sets the PAL destination.
    trace.configure("--destination");
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.getDestination());
    // One line, from the second configure: the first switch was announced on capture, the old
    // destination at that time. Choosing PAL while it is current still counts as a switch.
    EXPECT_EQ("Switching trace destination to PAL print to debugger\n", pal.text);
}

TEST(CTFTraceDestination, AppendsTextUpToTheLimit)
{
    // The constructor puts a terminator in the last byte, which leaves room for 9 characters. The
    // '#' filling shows which bytes were written.
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    long position = 0;
    tCTFTraceDestination ctf(buffer, position, sizeof buffer);
    EXPECT_EQ('\0', buffer[9]);

    ctf.put("abc");
    // The position counts characters without the terminator, and the destination updates the
    // caller's own variable.
    EXPECT_EQ(3, position);
    EXPECT_STREQ("abc", buffer);

    // Of these 8 characters 6 fit behind the first 3, so the position stops at 9 and "jk" is lost.
    ctf.put("defghijk");
    EXPECT_EQ(9, position);
    EXPECT_EQ(std::string("abcdefghi"), std::string(buffer, 9));
    EXPECT_EQ('\0', buffer[9]);

    // Full: the rest is dropped and the terminator stays.
    ctf.put("z").put("zz", 2);
    EXPECT_EQ(9, position);
    EXPECT_EQ('\0', buffer[9]);
}

TEST(CTFTraceDestination, CountedPutWritesNoTerminator)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    long position = 0;
    tCTFTraceDestination ctf(buffer, position, sizeof buffer);
    // The first put moves the position to 3. A count of 0 and null text, with or without a count,
    // leave it there.
    ctf.put("abcdef", 3).put("xyz", 0).put(nullptr, 4).put(static_cast<const char*>(nullptr));
    EXPECT_EQ(3, position);
    // The '#' at index 3 is where a terminator would be.
    EXPECT_EQ(std::string("abc####"), std::string(buffer, 7));
    // From position 3 there is room for 4 more characters up to the terminator at index 7.
    ctf.put("12345678", 8);
    EXPECT_EQ(7, position);
    EXPECT_EQ(std::string("abc1234"), std::string(buffer, 7));
    EXPECT_EQ('\0', buffer[7]);
}

TEST(CTFTraceDestination, UnusableBufferOrPositionIsNeverWritten)
{
    long position = 0;
    tCTFTraceDestination none(nullptr, position, 10);
    none.put("abc").put("abc", 3);
    EXPECT_EQ(0, position);

    char buffer[4] = {'#', '#', '#', '#'};
    // A negative position would write ahead of the buffer. The constructor leaves out its
    // terminator here too, as the untouched '#' at index 3 shows.
    long negative = -2;
    tCTFTraceDestination before(buffer, negative, sizeof buffer);
    before.put("abc").put("abc", 3);
    EXPECT_EQ(-2, negative);
    EXPECT_EQ(std::string("####"), std::string(buffer, 4));

    // With a size of 0 there is no last byte, so the constructor must not write a terminator
    // either.
    long zero = 0;
    tCTFTraceDestination empty(buffer, zero, 0);
    empty.put("abc");
    EXPECT_EQ(0, zero);
    EXPECT_EQ(std::string("####"), std::string(buffer, 4));

    EXPECT_STREQ("CTF log file", empty.getDescription());
    EXPECT_EQ(1u, empty.open());
    char text[32];
    unsigned int length = 0;
    empty.inquire(text, sizeof text, &length);
    EXPECT_STREQ(" --destination ctf", text);
    // 18 characters and the terminator.
    EXPECT_EQ(19u, length);
}

TEST(CTFTraceDestination, EngineLinesLandInTheClientBuffer)
{
    talvenpTest::resetTraceEngine();
    tTrace& trace = tTrace::getInstance();
    // The buffer and the position are declared outside the block because the destination writes to
    // both while it is being destroyed.
    std::vector<char> buffer(400, '#');
    long position = 0;
    {
        tCTFTraceDestination ctf(buffer.data(), position, static_cast<long>(buffer.size()));
        {
            tDebugOutputCapture pal;
            EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.setDestination(ctf));
            EXPECT_EQ("Switching trace destination to CTF log file\n", pal.text);
        }
        trace.putPrefix("myComp", tSSVersion(), 123, "c:\\src\\foo.cpp", 100).put("hello").endl();
        // The path is cut to its file name. The 21 characters up to "foo.cpp", 28 dashes and the
        // bracket make a prefix of 50 columns.
        EXPECT_EQ("[myComp--123--foo.cpp" + std::string(28, '-') + "] hello\n", std::string(buffer.data()));

        // Another CTF destination going away changes nothing.
        long otherPosition = 0;
        char other[16];
        {
            tCTFTraceDestination unused(other, otherPosition, sizeof other);
        }
        EXPECT_EQ(&ctf, trace.getDestination());
        EXPECT_EQ(0, otherPosition);
        // The client starts its buffer over, so the line written by the destructor lands at the
        // front and can be compared from there.
        position = 0;
    }
    // The current one going away switched to the PAL destination, and the
    // switching line still landed in its buffer.
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.getDestination());
    EXPECT_STREQ("Switching trace destination to PAL print to debugger\n", buffer.data());
    talvenpTest::resetTraceEngine();
}

TEST(CTFTraceDestination, GoingAwayWithoutMemoryStillLeavesTheEngine)
{
    talvenpTest::resetTraceEngine();
    tTrace& trace = tTrace::getInstance();
    char buffer[200];
    long position = 0;
    {
        tCTFTraceDestination ctf(buffer, position, sizeof buffer);
        {
            tDebugOutputCapture pal;
            trace.setDestination(ctf);
        }
        // Rewound before allocations begin to fail, so the buffer afterwards starts with the
        // destructor's line.
        position = 0;
        tMemFaultInjection::failAfter(0);
        // ~tCTFTraceDestination runs here, with every allocation failing.
    }
    // Allocation works again before the engine is looked at: the switch to PAL must already have
    // happened without memory.
    tMemFaultInjection::reset();
    EXPECT_EQ(&tPALTraceDestination::getInstance(), trace.getDestination());
    EXPECT_STREQ("Switching trace destination to PAL print to debugger\n", buffer);
}

}  // namespace
