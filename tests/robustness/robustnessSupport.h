#pragma once
// Shared pieces of the robustness scenarios: what memory the library holds, and
// a sweep that walks every allocation of a scenario failing in turn and tells
// how many allocation sites it walked.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tStatus2Heap.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/allocationSweep.h"

namespace talvenpRobustness {

// The blocks held in the platform layer and in the library's status-description
// heap; equal readings before and after a piece of work mean it leaked nothing.
struct tHeldBlocks {
    std::uint64_t layer = tMemFaultInjection::liveBlocks();
    std::uint32_t heap = heapAllocations();

    static std::uint32_t heapAllocations()
    {
        i32 status = 0;
        const nTALVEN100::tStatus2Heap* heap = nTALVEN100::tStatus2Heap::getHeap(status);
        return heap != nullptr ? heap->getAllocations() : 0;
    }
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
    const std::uint64_t sites = talvenpTest::sweepAllocationFailures([&](std::uint64_t k) {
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

}  // namespace talvenpRobustness
