// Statuses recorded, each with a description, until the status-description
// heap is full, then released. Whichever allocation of the platform layer fails
// meanwhile, the one status it hits keeps its code and origin without the
// description (attaching reports failure only by its result); a full heap ends
// the recording with -50352 for a warning and the error itself for an error;
// every status recorded before keeps what it holds; and after the release the
// heap is one free region again and nothing leaks.
#include <gtest/gtest.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>
#include <talvenp/tStringProxyReportable.h>

#include "status/statusHeapInternal.h"
#include "support/allocationSweep.h"

#include <vector>

using namespace nTALVEN100;
using talvenpTest::failedWhile;

namespace {

// A heap of the library's size of its own, installed as the library's while it
// lives, so that the scenario starts from a fresh heap each time.
class tFreshLibraryHeap {
public:
    tFreshLibraryHeap()
        : _heap(tStatus2Heap::kLibraryHeapSize, &_status), _previous(exchangeLibraryHeapForTesting(&_heap))
    {}
    ~tFreshLibraryHeap() { exchangeLibraryHeapForTesting(_previous); }
    tFreshLibraryHeap(const tFreshLibraryHeap&) = delete;
    tFreshLibraryHeap& operator=(const tFreshLibraryHeap&) = delete;
    tStatus2Heap& heap() { return _heap; }

private:
    i32 _status = 0;
    tStatus2Heap _heap;
    tStatus2Heap* _previous;
};

const tStatus2Description* descriptionOf(const tStatus2& status)
{
    i32 code = 0;
    return checkedCast<tStatus2Description>(status.getImplementation()->getDescription(), code);
}

// Odd records are errors, even ones warnings; the line tells which record it is.
i32 codeOf(u32 record) { return record % 2 != 0 ? -static_cast<i32>(record) : static_cast<i32>(record); }

TEST(HeapSweep, StatusesRecordedUntilTheHeapIsFullThenReleased)
{
    int runsWithSilentFailure = 0;
    talvenpTest::sweep("statuses with descriptions until the heap is full", [&](std::uint64_t k) {
        tFreshLibraryHeap fresh;
        ASSERT_EQ(2048u, fresh.heap().getFreeBlocks());
        tStatus2 status;
        tStatus2Description description(status);
        description.addReportItem(4, tStringProxyReportable(17, "", status), status);
        ASSERT_EQ(0, status.getCode());

        tMemFaultInjection::failNth(k);
        std::vector<tStatus2> recorded;
        std::vector<bool> described;
        int silentFailures = 0;
        for (u32 record = 1;; ++record) {
            tStatus2 next;
            next.setCode(codeOf(record), "robust", "heapSweep.cpp", record);
            if (next.getImplementation() == nullptr) {
                // The heap is full: a warning becomes -50352, an error stays.
                EXPECT_EQ(codeOf(record) < 0 ? codeOf(record) : kStatusOutOfMemory, next.getCode());
                break;
            }
            u32 attached = 0;
            const bool failed = failedWhile([&] { attached = next.setDescription(description); });
            if (failed) {
                EXPECT_EQ(0u, attached);
                ++silentFailures;
            }
            EXPECT_EQ(attached == 1, next.getImplementation()->getDescription() != nullptr);
            recorded.push_back(next);
            described.push_back(attached == 1);
            ASSERT_LT(record, 2048u);
        }
        tMemFaultInjection::failNth(0);
        EXPECT_LE(silentFailures, 1);
        runsWithSilentFailure += silentFailures;
        EXPECT_GT(recorded.size(), 20u);

        // Everything recorded before the heap ran full (or the layer failed) is intact.
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const u32 record = static_cast<u32>(i + 1);
            EXPECT_EQ(codeOf(record), recorded[i].getCode());
            EXPECT_EQ(record, recorded[i].getImplementation()->getLineNumber());
            EXPECT_STREQ("heapSweep.cpp", recorded[i].getImplementation()->getFileName());
            if (described[i]) {
                ASSERT_NE(nullptr, descriptionOf(recorded[i]));
                EXPECT_TRUE(*descriptionOf(recorded[i]) == description);
            }
        }
        EXPECT_TRUE(fresh.heap().isConsistent());

        recorded.clear();
        EXPECT_EQ(0u, fresh.heap().getAllocations());
        EXPECT_EQ(2048u, fresh.heap().getFreeBlocks());
        EXPECT_EQ(1u, fresh.heap().getFreeRegions());
        EXPECT_TRUE(fresh.heap().isConsistent());
    });
    EXPECT_GT(runsWithSilentFailure, 0);
}

}  // namespace
