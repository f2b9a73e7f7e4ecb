/*
 * Checks what iStatus2Description supplies to its subclasses: a toString that yields an empty
 * string, and operators new and delete that draw on the library heap instead of the global one.
 * The allocation tests put a small heap of their own in place, go through the operators and then
 * read that heap's counters. Failure shows as a null result, with the code written to the status
 * if one is passed.
 */
#include <gtest/gtest.h>

#include "patternTestClasses.h"
#include "status/statusHeapInternal.h"

#include <cstring>

using namespace talvenpTest;

TEST(Status2Description, BaseToStringWritesAnEmptyString)
{
    // The base's own toString, reached through a class that does not override it.
    struct tPlainDescription : iStatus2Description {
        nQZORB100::iCloneable* clone(i32&) const noexcept override { return nullptr; }
        void writeExternal(nQZORB100::iObjectWriter&, i32&) const noexcept override {}
        void readExternal(nQZORB100::iObjectReader&, i32&) noexcept override {}
    } plain;
    char buffer[4] = {'a', 'b', 'c', 'd'};
    plain.toString(nullptr, 4);
    plain.toString(buffer, 0);
    // A null buffer and a size of 0 are both accepted and write nothing, so all four letters are
    // still there.
    EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
    plain.toString(buffer, 1);
    EXPECT_EQ(0, std::memcmp(buffer, "\0bcd", 4));
    buffer[0] = 'a';
    plain.toString(buffer, 4);
    EXPECT_EQ(0, std::memcmp(buffer, "\0bcd", 4));
}

TEST(Status2Description, OperatorsAllocateFromTheLibraryHeap)
{
    tOwnLibraryHeap own(256);
    auto* description = new tTestDescription;
    ASSERT_NE(nullptr, description);
    EXPECT_EQ(1u, own.heap().getAllocations());
    delete description;
    EXPECT_EQ(0u, own.heap().getAllocations());

    // Called by name, the operators hand out raw memory without running a constructor, so each
    // block goes back through operator delete and no destructor runs.
    void* plain = iStatus2Description::operator new(16);
    void* flagged = iStatus2Description::operator new(16, kMemFlagsLongLived);
    void* array = iStatus2Description::operator new[](16);
    void* flaggedArray = iStatus2Description::operator new[](16, kMemFlagsDefault);
    for (void* block : {plain, flagged, array, flaggedArray}) EXPECT_NE(nullptr, block);
    EXPECT_EQ(4u, own.heap().getAllocations());
    iStatus2Description::operator delete(plain);
    iStatus2Description::operator delete(flagged);
    iStatus2Description::operator delete[](array);
    iStatus2Description::operator delete[](flaggedArray);
    iStatus2Description::operator delete(nullptr);
    EXPECT_EQ(0u, own.heap().getAllocations());
    // With every block returned the heap is whole again: 256 bytes at 8 each make 32 free blocks.
    EXPECT_EQ(32u, own.heap().getFreeBlocks());
}

TEST(Status2Description, OperatorWithStatusReportsExhaustionAndRespectsErrors)
{
    tOwnLibraryHeap own(256);
    i32 status = -4;
    EXPECT_EQ(nullptr, iStatus2Description::operator new(8, kMemFlagsDefault, &status));
    EXPECT_EQ(nullptr, iStatus2Description::operator new[](8, kMemFlagsDefault, &status));
    EXPECT_EQ(-4, status);
    EXPECT_EQ(0u, own.heap().getAllocations());

    // A positive status is only a warning, so the allocation is attempted and its failure
    // overwrites the 2; 1000 bytes cannot fit in 256.
    status = 2;
    EXPECT_EQ(nullptr, iStatus2Description::operator new(1000, kMemFlagsDefault, &status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    status = 0;
    EXPECT_EQ(nullptr, iStatus2Description::operator new[](1000, kMemFlagsDefault, &status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    EXPECT_EQ(nullptr, iStatus2Description::operator new(1000, kMemFlagsDefault, nullptr));
    EXPECT_EQ(nullptr, new tTestDescription[100]);  // too large: null, no construction

    status = 0;
    void* block = iStatus2Description::operator new(8, kMemFlagsDefault, &status);
    EXPECT_NE(nullptr, block);
    EXPECT_EQ(0, status);
    iStatus2Description::operator delete(block);
}

TEST(Status2Description, WithoutAHeapNothingIsAllocated)
{
    // The old heap must be put back at the end, or later tests would run without one. The checks
    // in between are EXPECT, which does not leave the test early.
    tStatus2Heap* saved = exchangeLibraryHeapForTesting(nullptr);
    i32 status = 0;
    EXPECT_EQ(nullptr, new tTestDescription);
    EXPECT_EQ(nullptr, iStatus2Description::operator new(8, kMemFlagsDefault, &status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    status = 0;
    EXPECT_EQ(nullptr, tTestDescription::staticGetClass(status).newInstance(status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    exchangeLibraryHeapForTesting(saved);
}
