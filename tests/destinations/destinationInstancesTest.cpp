#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/tSerialTraceDestination.h>

#include "trace/traceDestinationInstances.h"

#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;

namespace {

// Each destination has one instance, made on first use; when its memory cannot
// be had getInstance gives null, leaks nothing, and a later call makes it.
template <class T>
void expectOneInstanceThatSurvivesAllocationFailure(void (*release)() noexcept, const char* freshDescription)
{
    release();
    const u64 live = tMemFaultInjection::liveBlocks();
    tMemFaultInjection::failNth(1);
    EXPECT_EQ(nullptr, T::getInstance());
    tMemFaultInjection::reset();
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());

    T* instance = T::getInstance();
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(instance, T::getInstance());
    EXPECT_EQ(live + 1, tMemFaultInjection::liveBlocks());
    EXPECT_EQ(std::string(freshDescription), instance->getDescription());

    release();
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    release();  // nothing left to destroy
}

TEST(DestinationInstances, FileInstanceIsMadeOnceAndSurvivesAllocationFailure)
{
    expectOneInstanceThatSurvivesAllocationFailure<tFileTraceDestination>(&tTraceDestinationInstances::releaseFile,
                                                                          "File = C:/DebugTrace.out");
}

TEST(DestinationInstances, SerialInstanceIsMadeOnceAndSurvivesAllocationFailure)
{
    expectOneInstanceThatSurvivesAllocationFailure<tSerialTraceDestination>(&tTraceDestinationInstances::releaseSerial,
                                                                            "Serial port with baud rate 115200");
}

// Threads that ask for the instance at the same time all get the same one, and
// no second instance is left behind.
TEST(DestinationInstances, ThreadsRacingForTheFirstInstanceAgreeOnOne)
{
    tTraceDestinationInstances::releaseFile();
    const u64 live = tMemFaultInjection::liveBlocks();
    std::vector<tFileTraceDestination*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = tFileTraceDestination::getInstance(); });
    for (auto& thread : threads) thread.join();
    ASSERT_NE(nullptr, seen[0]);
    for (auto* instance : seen) EXPECT_EQ(seen[0], instance);
    EXPECT_EQ(live + 1, tMemFaultInjection::liveBlocks());
    tTraceDestinationInstances::releaseFile();
}

}  // namespace
