// Status records in the status-description heap: filling it, giving it back,
// running out of memory at every allocation, and threads sharing it.
#include <gtest/gtest.h>
#include <qzorb/stream.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2.h>

#include "patternTestClasses.h"
#include "statusTestSupport.h"
#include "support/allocationSweep.h"

#include <string>
#include <thread>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::callStackOf;
using talvenpTest::heapState;
using talvenpTest::noteOf;
using talvenpTest::tNoteDescription;

TEST(StatusRecordsInHeap, RecordsUntilFullThenReleasedLeaveOneFreeRegion)
{
    talvenpTest::tOwnLibraryHeap scoped(tStatus2Heap::kLibraryHeapSize);
    tStatus2Heap& heap = scoped.heap();
    const tNoteDescription note("filling");
    std::vector<tStatus2> statuses;
    for (int i = 0; i < 1000; ++i) {
        tStatus2 status;
        status.setCode(-1 - i, "talvenp", "fill.cpp", static_cast<u32>(i));
        if (status.getImplementation() == nullptr) {
            EXPECT_EQ(status.getCode(), -1 - i);  // an error stays; the origin is missing
            tStatus2 warning;
            warning.setCode(1, "talvenp", "fill.cpp", 0);
            EXPECT_EQ(warning.getCode(), kStatusOutOfMemory);
            break;
        }
        if (i % 3 == 0) status.setDescription(note);  // may find no room for the clone
        statuses.push_back(status);
    }
    ASSERT_GT(statuses.size(), 40u);
    ASSERT_LT(statuses.size(), 1000u);
    EXPECT_GT(heap.getAllocations(), statuses.size());
    EXPECT_TRUE(heap.isConsistent());

    // Give back every other record first, then the rest, so that freed regions
    // must join from both sides.
    for (std::size_t i = 0; i < statuses.size(); i += 2) statuses[i].clearCode();
    EXPECT_GT(heap.getFreeRegions(), 1u);
    statuses.clear();
    EXPECT_EQ(heap.getAllocations(), 0u);
    EXPECT_EQ(heap.getFreeRegions(), 1u);
    EXPECT_EQ(heap.getFreeBlocks(), heap.getTotalBlocks());
    EXPECT_TRUE(heap.isConsistent());
}

// One status with a description written to a stream and read back, with each
// allocation of the platform layer failing in turn: every run ends in success
// or in -50352, what was stored before stays, and nothing leaks.
TEST(StatusRecordsInHeap, EveryAllocationFailingInTurnIsSurvived)
{
    const tNoteDescription note("a description that needs memory to be copied");
    tStatus2 kept;
    kept.setCode(-2, "kept", "kept.cpp", 2);
    const iStatus2Implementation* keptOrigin = kept.getImplementation();
    const auto heapBefore = heapState();

    bool sawFailure = false;
    const std::uint64_t sites = talvenpTest::sweepAllocationFailures([&](std::uint64_t k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const talvenpTest::tLiveBlockCounter blocks;
        {
            tStatus2 status;
            status.setCode(-5, "talvenp", "sweep.cpp", 5);
            ASSERT_NE(status.getImplementation(), nullptr);
            const u32 attached = status.setDescription(note);
            EXPECT_EQ(attached == 1, noteOf(status) != nullptr);

            nQZORB100::tMemoryObjectWriter writer;
            i32 writeStatus = 0;
            status.writeExternal(writer, writeStatus);
            EXPECT_TRUE(writeStatus == 0 || writeStatus == kStatusOutOfMemory) << writeStatus;

            tStatus2 target = kept;
            i32 readStatus = writeStatus;
            nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
            target.readExternal(reader, readStatus);
            if (readStatus == 0) {
                EXPECT_EQ(target.getCode(), -5);
                EXPECT_EQ(callStackOf(target), callStackOf(status));
                EXPECT_EQ(noteOf(target) != nullptr, attached == 1);
                if (attached == 1 && noteOf(target) != nullptr) {
                    EXPECT_EQ(noteOf(target)->getText(), note.getText());
                }
            } else {
                EXPECT_EQ(readStatus, kStatusOutOfMemory);
                EXPECT_EQ(target.getImplementation(), keptOrigin);
                EXPECT_EQ(target.getCode(), -2);
            }
            sawFailure = sawFailure || attached == 0 || readStatus != 0;
        }
        EXPECT_EQ(blocks.delta(), 0);
        EXPECT_EQ(heapState(), heapBefore);
    });
    EXPECT_GT(sites, 2u);
    EXPECT_TRUE(sawFailure);
}

TEST(StatusRecordsInHeap, ThreadsRecordAndReleaseConcurrently)
{
    const auto heapBefore = heapState();
    const tNoteDescription note("from a thread");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&note, t] {
            for (int i = 0; i < 500; ++i) {
                tStatus2 status;
                status.setCode(-1, "thread", "thread.cpp", static_cast<u32>(t));
                if (status.getImplementation() == nullptr) continue;  // the others hold the heap
                status.setDescription(note);
                const tStatus2 copy = status;
                EXPECT_EQ(copy.getImplementation()->getLineNumber(), static_cast<u32>(t));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(heapState(), heapBefore);
    i32 status = 0;
    EXPECT_TRUE(tStatus2Heap::getHeap(status)->isConsistent());
}
