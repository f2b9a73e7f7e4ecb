// The calibration of the tracing overhead and the time deltas that leave it out.
#include <gtest/gtest.h>
#include <qzpal/cpu.h>
#include <qzpal/sync.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

class TraceCalibration : public talvenpTest::tTraceTest {
protected:
    std::string inquire() { return talvenpTest::inquireText(trace); }
    u64* overhead() { return tTraceTestAccess::overhead(trace); }
    // No measurement of the trace path lasts anywhere near this many ticks; a
    // sample taken against a stale reading would wrap round to far more.
    static constexpr u64 kPlausible = 100'000'000;
};

TEST_F(TraceCalibration, InquireEndsWithTheThreeMeasuredOverheads)
{
    EXPECT_EQ(" --calibrate 0 0 0", inquire().substr(inquire().size() - 18));
    trace.calibrate();
    const std::string text = inquire();
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(text, numbers, std::regex(" --calibrate ([0-9]+) ([0-9]+) ([0-9]+)$"))) << text;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::to_string(overhead()[i]), numbers[i + 1].str());
        EXPECT_LT(overhead()[i], kPlausible);
    }
    // The delta reference starts over.
    EXPECT_EQ(0u, tTraceTestAccess::lastLineEnd(trace));
    EXPECT_EQ(0u, tTraceTestAccess::carriedDelta(trace));
    EXPECT_EQ(1u, trace.isEnabled());
    EXPECT_EQ(0, trace.getNestingLevel());
}

TEST_F(TraceCalibration, NoCalibrationLineReachesTheDestinationWhateverTheFilter)
{
    for (const char* options : {"--filter", "--filter verbosity>=0 --verbosity on --timedelta on --timestamp on",
                                "--filter compname==nobody", "--mutex on"}) {
        SCOPED_TRACE(options);
        talvenpTest::resetTraceEngine(&capture);
        trace.configure(options);
        capture.clear();
        trace.configure("--calibrate");
        EXPECT_EQ("", capture.text());
        EXPECT_TRUE(tTraceTestAccess::pending(trace).empty());
        // Also where the filter rejects the calibration's lines, both of their
        // readings are taken: every sample is a real measurement.
        for (int i = 0; i < 3; ++i) EXPECT_LT(overhead()[i], kPlausible);
    }
    trace.configure("--mutex off");
}

TEST_F(TraceCalibration, CalibrationRunsAfterTheRestOfItsCall)
{
    trace.configure("--calibrate --off");
    EXPECT_EQ(0u, trace.isEnabled());
    EXPECT_NE(std::string::npos, inquire().find("--off"));
    trace.configure("--on");

    // Applying a saved configuration calibrates again, and switches tracing on.
    trace.pushConfiguration();
    trace.configure("--off");
    overhead()[0] = overhead()[1] = overhead()[2] = kPlausible * 3;
    trace.popConfiguration();
    EXPECT_EQ(1u, trace.isEnabled());
    for (int i = 0; i < 3; ++i) EXPECT_LT(overhead()[i], kPlausible);
}

TEST_F(TraceCalibration, WithoutItsLockNothingIsMeasured)
{
    overhead()[0] = 1;
    overhead()[1] = 2;
    overhead()[2] = 3;
    tTraceTestAccess::lastLineEnd(trace) = 99;
    tSyncFaultInjection::failNth(1);
    trace.calibrate();
    tSyncFaultInjection::reset();
    EXPECT_EQ(1u, overhead()[0]);
    EXPECT_EQ(2u, overhead()[1]);
    EXPECT_EQ(3u, overhead()[2]);
    EXPECT_EQ(99u, tTraceTestAccess::lastLineEnd(trace));
}

TEST_F(TraceCalibration, ConcurrentCalibrationsLeaveTracingOn)
{
    // Each calibration saves and restores the switch; interleaved, one would
    // restore the other's "off".
    auto calibrateOften = [this] {
        for (int i = 0; i < 200; ++i) trace.calibrate();
    };
    std::thread a(calibrateOften);
    std::thread b(calibrateOften);
    a.join();
    b.join();
    EXPECT_EQ(1u, trace.isEnabled());
    EXPECT_EQ(0, trace.getNestingLevel());
    EXPECT_EQ("", capture.text());
}

TEST_F(TraceCalibration, DeltaLeavesTheOverheadOutAndNeverWrapsRound)
{
    trace.configure("--compname off --linenumber off --filename off --timedelta --prefixwidth 0 --truncation off");
    auto deltaOfNextLine = [&] {
        capture.clear();
        trace.putPrefix("c", tSSVersion(), 1, "f", 100).put("x").endl();
        const std::string text = capture.text();
        return std::stoull(text.substr(1, text.find(']') - 1));
    };
    // An overhead larger than any span between two lines: the delta is 0, not
    // a difference wrapped round to nearly 2^64.
    overhead()[2] = u64{1} << 62;
    trace.put("start").endl();
    EXPECT_EQ(0u, deltaOfNextLine());

    // The first delta after a calibration counts from the counter's start.
    trace.calibrate();
    const u64 before = palReadTimeStampCounter();
    const u64 first = deltaOfNextLine();
    EXPECT_GE(first + overhead()[2], before);
}

}  // namespace
