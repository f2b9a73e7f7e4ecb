// The engine writing through the file and serial destinations, chosen by the
// option language.
#include <gtest/gtest.h>
#include <qzpal/bus.h>
#include <qzpal/memory.h>
#include <qzpal/path.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/tSerialTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/files.h"
#include "support/traceCapture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace nTALVEN100;
using talvenpTest::tTraceCapture;

namespace {

using talvenpTest::readFile;

// Maps the drive root to a scratch directory, so that the default name C:/DebugTrace.out ends up
// there and not in a real location. The file destination is one shared instance, so the fixture
// also undoes what a test did to it.
class TraceToFile : public talvenpTest::tTraceTest {
protected:
    void SetUp() override
    {
        talvenpTest::tTraceTest::SetUp();
        ASSERT_FALSE(directory.empty());
        ASSERT_TRUE(palSetDriveRoot(directory.c_str()));
    }
    void TearDown() override
    {
        talvenpTest::tTraceTest::TearDown();
        // Closing and renaming keeps a later test from inheriting this one's path. The name is an
        // array because configure() takes mutable text. The drive root is given back last, after
        // the file is closed.
        if (tFileTraceDestination* file = tFileTraceDestination::getInstance()) {
            file->close();
            char reset[] = "C:/DebugTrace.out";
            char* tokens[] = {reset};
            file->configure(1, tokens);
        }
        palSetDriveRoot(nullptr);
    }
    // Declared before directory, which is initialised from it; members are built in this order.
    const talvenpTest::tScratchDirectory scratch{"trace"};
    const std::filesystem::path directory = scratch.path();
};

TEST_F(TraceToFile, TokensAfterTheNameConfigureTheFileAndTheNextOptionIsReadAsOne)
{
    const std::string path = (directory / "named.out").string();
    {
        // The inner block closes the stream, so the old text is on disk before the engine opens
        // the file.
        std::ofstream old(path);
        old << "old\n";
    }
    // Tracing is off until the final --on. Had the file destination swallowed that word as one of
    // its own, isEnabled() would still give 0.
    trace.configure(("--off --destination file " + path + " overwrite --on").c_str());
    tFileTraceDestination* file = tFileTraceDestination::getInstance();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(file, trace.getDestination());
    EXPECT_EQ(1u, trace.isEnabled());
    EXPECT_EQ("Switching trace destination to File = " + path + "\n", capture.text());

    trace.put("ab").endl();
    // The file gets a carriage return and line feed for the newline, and the line can be read
    // while the destination is still open.
    EXPECT_EQ("ab\r\n", readFile(path));  // overwritten: the old text is gone

    // The engine reports the file destination with its path.
    EXPECT_NE(std::string::npos, talvenpTest::inquireText(trace).find(" --destination file " + path + " "));
}

TEST_F(TraceToFile, TheDefaultFileLandsInTheDriveRootAndIsAppendedTo)
{
    {
        // Binary, so that the bytes are on disk exactly as written here.
        std::ofstream old(directory / "DebugTrace.out", std::ios::binary);
        old << "kept\r\n";
    }
    trace.configure("--destination file");
    ASSERT_EQ(tFileTraceDestination::getInstance(), trace.getDestination());
    EXPECT_STREQ("File = C:/DebugTrace.out", trace.getDestination()->getDescription());
    trace.putPrefix("myComp", tSSVersion(0x0180C000), 7, "c:\\src\\foo.cpp", 100, tTrace::kTraceNormal)
        .put("hello")
        .endl();
    const std::string text = readFile(directory / "DebugTrace.out");
    // rfind with position 0 matches at the start only, so the old line must come first and the new
    // one directly after it.
    EXPECT_EQ(0u, text.rfind("kept\r\n[myComp--7--foo.cpp", 0)) << text;
    // "hello" and the two line end characters are 7 bytes. The padding between prefix and text is
    // left unchecked.
    EXPECT_EQ("hello\r\n", text.substr(text.size() - 7));
}

TEST_F(TraceToFile, AFileInAMissingDirectoryLeavesThePreviousDestination)
{
    // Opening the file does not create the missing directory, so the open fails.
    const std::string path = (directory / "missing" / "x.out").string();
    trace.configure(("--destination file " + path).c_str());
    EXPECT_EQ(&capture, trace.getDestination());
    EXPECT_EQ(
        std::vector<std::string>({"Switching trace destination to File = " + path,
                                  "Trace destination couldn't be opened!", "Trace destination remains unchanged."}),
        capture.lines());
    // The refused path is not kept: the file destination is back at its default name.
    EXPECT_STREQ("File = C:/DebugTrace.out", tFileTraceDestination::getInstance()->getDescription());
}

class TraceToSerial : public talvenpTest::tTraceTest {
protected:
    void SetUp() override
    {
        // Never the real port: the simulated UART answers every register access.
        previous = palSelectBusBackend(kBusBackendSimulated);
        tSimulatedUart::reset();
        talvenpTest::tTraceTest::SetUp();
    }
    void TearDown() override
    {
        // The simulated bus stays selected until the port is closed and the shared instance has
        // its default rate again; a later test would otherwise start with this one's rate.
        talvenpTest::tTraceTest::TearDown();
        if (tSerialTraceDestination* serial = tSerialTraceDestination::getInstance()) {
            serial->close();
            char rate[] = "115200";
            char* tokens[] = {rate};
            serial->configure(1, tokens);
        }
        palSelectBusBackend(previous);
    }
    tBusBackend previous = kBusBackendNative;
};

TEST_F(TraceToSerial, TheBaudRateAfterTheNameSetsTheDivisorAndLinesGoOut)
{
    // The serial destination takes 19200 and leaves --linenumber to the engine, as the next check
    // shows. The divisor is 115200 / 19200 = 6.
    trace.configure("--destination serial 19200 --linenumber off");
    ASSERT_EQ(tSerialTraceDestination::getInstance(), trace.getDestination());
    EXPECT_EQ(0u, trace.lineNumberIsEnabled());
    EXPECT_EQ(6u, tSimulatedUart::divisor());
    EXPECT_EQ(3u, tSimulatedUart::lineControl());
    EXPECT_NE(std::string::npos, talvenpTest::inquireText(trace).find(" --destination serial 19200 "));

    // Clears the records of the switch while the destination stays open, so that the bytes below
    // come from this one line.
    tSimulatedUart::reset();
    trace.put("hi").endl();
    std::string sent;
    for (std::size_t i = 0; i < tSimulatedUart::transmittedCount(); ++i)
        sent.push_back(static_cast<char>(tSimulatedUart::transmitted(i)));
    // Line feed first, then carriage return: the reverse of the order in the file destination.
    EXPECT_EQ("hi\n\r", sent);
}

TEST_F(TraceToSerial, APortThatCannotBeHadLeavesThePreviousDestination)
{
    // Refused just for this one call; the open inside configure() fails and the engine goes back
    // to capture.
    tSimulatedUart::refuseHandles(true);
    trace.configure("--destination serial 9600");
    tSimulatedUart::refuseHandles(false);
    EXPECT_EQ(&capture, trace.getDestination());
    EXPECT_EQ(
        std::vector<std::string>({"Switching trace destination to Serial port with baud rate 9600",
                                  "Trace destination couldn't be opened!", "Trace destination remains unchanged."}),
        capture.lines());
}

#if !defined(__x86_64__) && !defined(__i386__)
// Without port I/O (aarch64) the real bus gives no handle: the serial
// destination cannot be opened, the engine keeps its destination, and the bus
// object of the failed open is gone again.
TEST_F(TraceToSerial, WithoutPortIoTheRealPortCannotBeHadAndThePreviousDestinationRemains)
{
    // Replaces the fixture's choice for this test; TearDown puts the earlier backend back.
    palSelectBusBackend(kBusBackendNative);
    // Fetched before the count is taken, so that a block made for the instance itself cannot look
    // like a leak of the failed open.
    ASSERT_NE(nullptr, tSerialTraceDestination::getInstance());
    const u64 live = tMemFaultInjection::liveBlocks();
    trace.configure("--destination serial 9600");
    EXPECT_EQ(&capture, trace.getDestination());
    EXPECT_EQ(
        std::vector<std::string>({"Switching trace destination to Serial port with baud rate 9600",
                                  "Trace destination couldn't be opened!", "Trace destination remains unchanged."}),
        capture.lines());
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}
#endif

}  // namespace
