#pragma once
// What memory the library holds, and the allocation-failure sweeps over it.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tStatus2Heap.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace talvenpTest {

// Runs a scenario once with each allocation of the platform layer failing in
// turn: the first run fails the first allocation, the next run the second, and so
// on, until a run completes without any injected failure. The scenario gets the
// number of the failing allocation and checks its own outcome (the code reported,
// what stayed stored). Returns how many allocation sites were walked.
template <class tScenario>
std::uint64_t sweepAllocationFailures(tScenario&& scenario, std::uint64_t limit = 100000)
{
    for (std::uint64_t k = 1; k <= limit; ++k) {
        tMemFaultInjection::reset();
        tMemFaultInjection::failNth(k);
        scenario(k);
        const bool injected = tMemFaultInjection::injectedFailures() > 0;
        tMemFaultInjection::reset();
        if (!injected) return k - 1;
    }
    return limit;
}

// Counts the platform layer's live blocks around a piece of work: a scenario that
// must not leak compares the count before and after.
struct tLiveBlockCounter {
    std::uint64_t before = tMemFaultInjection::liveBlocks();
    std::int64_t delta() const
    {
        return static_cast<std::int64_t>(tMemFaultInjection::liveBlocks()) - static_cast<std::int64_t>(before);
    }
};

// The blocks allocated from the library's status-description heap (0 while
// there is none).
inline std::uint32_t heapAllocations()
{
    i32 status = 0;
    const nTALVEN100::tStatus2Heap* heap = nTALVEN100::tStatus2Heap::getHeap(status);
    return heap != nullptr ? heap->getAllocations() : 0;
}

// The blocks held in the platform layer and in the library's status-description
// heap; equal readings before and after a piece of work mean it leaked nothing.
struct tHeldBlocks {
    std::uint64_t layer = tMemFaultInjection::liveBlocks();
    std::uint32_t heap = heapAllocations();
    bool operator==(const tHeldBlocks&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const tHeldBlocks& held)
{
    return out << held.layer << " platform blocks, " << held.heap << " heap blocks";
}

// Runs scenario(k) for k = 1, 2, ... until a run meets no injected failure, and
// checks after every run that no block is held that was not held before. The
// scenario prepares what it works on and then arms the failure of the k-th
// allocation from there with tMemFaultInjection::failNth(k). The count of sites walked is printed and
// recorded as the test's property "allocationSites"; it is returned too.
template <class tScenario>
std::uint64_t sweep(const char* scenarioName, tScenario&& scenario)
{
    const std::uint64_t sites = sweepAllocationFailures([&](std::uint64_t k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        tMemFaultInjection::failNth(0);
        const tHeldBlocks before;
        scenario(k);
        EXPECT_EQ(before, tHeldBlocks()) << "allocation " << k;
    });
    std::printf("[  SWEEP   ] %s: %llu allocation sites\n", scenarioName, static_cast<unsigned long long>(sites));
    ::testing::Test::RecordProperty("allocationSites", std::to_string(sites));
    EXPECT_GT(sites, 0u);
    return sites;
}

// Whether an allocation failure was injected while the work ran.
template <class tWork>
bool failedWhile(tWork&& work)
{
    const std::uint64_t before = tMemFaultInjection::injectedFailures();
    work();
    return tMemFaultInjection::injectedFailures() != before;
}

}  // namespace talvenpTest
