#pragma once
#include <qzpal/memory.h>

#include <cstdint>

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

}  // namespace talvenpTest
