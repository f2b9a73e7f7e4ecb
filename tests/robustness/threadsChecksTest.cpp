// Contract checks and block tracers from several threads at once, with the trace
// mutex on: every violation's assertion line and every scope's entry and exit
// line reach the client buffer whole. Bounded in count; clean under ThreadSanitizer.
#define TALVEN_COMPONENT_NAME "threads"
#define TALVEN_COMPONENT_VERSION 0x0180C000u

#include <gtest/gtest.h>
#include <talvenp/contracts.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>
#include <talvenp/traceMacros.h>

#include "support/traceCapture.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

TEST(RobustnessThreads, ViolatedChecksAndScopesFromManyThreadsWriteWholeLines)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<char> buffer(1 << 20, '\0');
    long position = 0;
    tCTFTraceDestination client(buffer.data(), position, static_cast<long>(buffer.size()));
    talvenpTest::resetTraceEngine(&client);
    tTrace& trace = tTrace::getInstance();
    trace.configure("--mutex on --indent off");
    // The "warning" category reports and goes on; checks of "default" hold.
    ASSERT_FALSE(tAssertConfiguration::getInstance().breakOnViolationIsEnabled("warning"));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int round = 0; round < kRounds; ++round) {
                TALVEN_TRACE_SCOPE(100, "worker");
                TALVEN_REQUIRE("default", round >= 0);
                TALVEN_CHECK("warning", round < 0);
            }
        });
    for (auto& t : threads) t.join();
    trace.configure("--mutex off");
    talvenpTest::resetTraceEngine();

    std::istringstream lines(std::string(buffer.data(), static_cast<std::size_t>(position)));
    std::string line;
    int entries = 0, exits = 0, violations = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Switching trace destination", 0) == 0) continue;  // from the reset
        ASSERT_EQ(0u, line.rfind("[threads--", 0)) << line;
        const std::size_t text = line.find("] ");
        ASSERT_NE(std::string::npos, text) << line;
        const std::string rest = line.substr(text + 2);
        if (rest == "worker; {")
            ++entries;
        else if (rest == "} worker")
            ++exits;
        else if (rest == "ASSERTION WARNING: round < 0")
            ++violations;
        else
            FAIL() << "a mixed or unexpected line: " << line;
    }
    EXPECT_EQ(kThreads * kRounds, entries);
    EXPECT_EQ(kThreads * kRounds, exits);
    EXPECT_EQ(kThreads * kRounds, violations);
}

}  // namespace
