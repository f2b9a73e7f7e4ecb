// A trace line through every destination: the engine switches to it, writes one
// line and switches back. Whichever allocation fails on the way (the option
// text, the destination's first instance, the serial port's bus object), the
// line is never lost and never doubled: it reaches the destination, or the
// engine stayed with (or went back to) the previous one and the line is there.
// The engine ends on the previous destination, and nothing leaks. The serial
// port is the simulated UART.
#include <gtest/gtest.h>
#include <qzpal/bus.h>
#include <qzpal/debug.h>
#include <qzpal/path.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/tSerialTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/allocationSweep.h"
#include "support/files.h"
#include "support/traceCapture.h"
#include "trace/traceDestinationInstances.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

constexpr const char* kLine = "a line that must arrive once";

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// One destination: how the engine is switched to it, and what reached it.
struct tRoute {
    const char* name;
    std::function<void(tTrace&)> switchTo;
    std::function<std::string()> received;
};

class DestinationSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(directory.empty());
        ASSERT_TRUE(palSetDriveRoot(directory.c_str()));
        previousBackend = palSelectBusBackend(kBusBackendSimulated);
        releaseInstances();
    }
    void TearDown() override
    {
        tMemFaultInjection::reset();
        talvenpTest::resetTraceEngine();
        releaseInstances();
        palSelectBusBackend(previousBackend);
        palSetDriveRoot(nullptr);
    }
    static void releaseInstances()
    {
        tTraceDestinationInstances::releaseFile();
        tTraceDestinationInstances::releaseSerial();
    }

    // Switches to the route's destination, traces the line and switches back,
    // with the k-th allocation from the switch on failing.
    void walk(const tRoute& route)
    {
        talvenpTest::sweep(route.name, [&](std::uint64_t k) {
            talvenpTest::resetTraceEngine(&capture);
            capture.clear();
            tSimulatedUart::reset();
            std::filesystem::remove(directory / "DebugTrace.out");
            tTrace& trace = tTrace::getInstance();

            tMemFaultInjection::failNth(k);
            const bool failed = talvenpTest::failedWhile([&] {
                route.switchTo(trace);
                trace.putPrefix("robust", tSSVersion(0x0180C000), 7, "sweep.cpp", 100).put(kLine).endl();
                trace.setDestination(capture);
            });
            tMemFaultInjection::failNth(0);

            EXPECT_EQ(&capture, trace.getDestination());
            const std::size_t there = occurrences(route.received(), kLine);
            const std::size_t here = occurrences(capture.text(), kLine);
            EXPECT_EQ(1u, there + here) << "at the destination " << there << ", at the previous one " << here;
            if (!failed) {
                EXPECT_EQ(1u, there);
            }
            EXPECT_EQ(0u, tSimulatedUart::openHandles());
            releaseInstances();
        });
    }

    std::string fileText() const { return talvenpTest::readFile(directory / "DebugTrace.out"); }

    const talvenpTest::tScratchDirectory scratch{"robust"};
    const std::filesystem::path directory = scratch.path();
    tBusBackend previousBackend = kBusBackendNative;
    talvenpTest::tTraceCapture capture;
};

// The debugger output, kept by a sink that needs no context: the engine's reset
// between the runs puts the sink back without one.
std::string gDebugOutput;
void keepDebugOutput(void*, const char* text, std::size_t length) { gDebugOutput.append(text, length); }

TEST_F(DestinationSweep, PAL)
{
    const tDebugOutputSink previous = palSetDebugOutputSink(&keepDebugOutput, nullptr);
    walk({"a trace line through the PAL destination",
          [](tTrace& trace) {
              gDebugOutput.clear();
              trace.configure("--destination pal");
          },
          [] { return gDebugOutput; }});
    palSetDebugOutputSink(previous, nullptr);
}

// A switch to a client's buffer and back takes no platform memory at all: the
// line arrives once while every allocation would fail.
TEST_F(DestinationSweep, CTF)
{
    char buffer[4096] = {};
    long position = 0;
    tCTFTraceDestination client(buffer, position, sizeof buffer);
    talvenpTest::resetTraceEngine(&capture);
    capture.clear();
    tTrace& trace = tTrace::getInstance();
    const u64 allocations = tMemFaultInjection::allocationCount();
    tMemFaultInjection::failAfter(0);
    trace.setDestination(client);
    trace.putPrefix("robust", tSSVersion(0x0180C000), 7, "sweep.cpp", 100).put(kLine).endl();
    trace.setDestination(capture);
    tMemFaultInjection::reset();
    EXPECT_EQ(allocations, tMemFaultInjection::allocationCount());
    EXPECT_EQ(&capture, trace.getDestination());
    EXPECT_EQ(1u, occurrences(std::string(buffer, static_cast<std::size_t>(position)), kLine));
    EXPECT_EQ(0u, occurrences(capture.text(), kLine));
}

TEST_F(DestinationSweep, File)
{
    walk({"a trace line through the file destination",
          [](tTrace& trace) { trace.configure("--destination file C:/DebugTrace.out overwrite"); },
          [&] { return fileText(); }});
}

TEST_F(DestinationSweep, Serial)
{
    walk({"a trace line through the serial destination",
          [](tTrace& trace) { trace.configure("--destination serial 9600"); },
          [] {
              std::string sent;
              for (std::size_t i = 0; i < tSimulatedUart::transmittedCount(); ++i)
                  sent.push_back(static_cast<char>(tSimulatedUart::transmitted(i)));
              return sent;
          }});
}

// A switch that fails hands the previous destination back as it was, whichever
// allocation fails on the way: a file written in overwrite mode keeps the lines
// it holds (reopened in that mode it would be emptied), also where the switch
// was to another path of the same file destination.
TEST_F(DestinationSweep, AFailedSwitchKeepsTheFileItLeaves)
{
    struct tCase {
        const char* what;
        const char* to;
    };
    const tCase cases[] = {
        {"a switch to a serial port that cannot be opened", "--destination serial 9600"},
        {"a switch to a path of the same destination that cannot be opened",
         "--destination file C:/missing/B.out overwrite"},
    };
    for (const tCase& c : cases) {
        talvenpTest::sweep(c.what, [&](std::uint64_t k) {
            talvenpTest::resetTraceEngine(&capture);
            tSimulatedUart::reset();
            tSimulatedUart::refuseHandles(true);
            std::filesystem::remove(directory / "A.out");
            tTrace& trace = tTrace::getInstance();
            trace.configure("--destination file C:/A.out overwrite");
            trace.put(kLine).endl();

            tMemFaultInjection::failNth(k);
            trace.configure(c.to);
            tMemFaultInjection::failNth(0);
            trace.put("after the switch").endl();

            const std::string text = talvenpTest::readFile(directory / "A.out");
            EXPECT_EQ(1u, occurrences(text, kLine)) << text;
            EXPECT_EQ(1u, occurrences(text, "after the switch")) << text;
            trace.setDestination(capture);
            tSimulatedUart::refuseHandles(false);
            releaseInstances();
        });
    }
}

}  // namespace
