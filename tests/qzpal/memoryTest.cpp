/*
 * Checks the counting and fault injection around the memory layer's allocation calls, then a block
 * reference built on them. A test arms tMemFaultInjection, allocates, and reads back which
 * attempts failed, the merged status or the block counts. The injection is static state that
 * outlives a test, so the fixture resets it after each one. Arming must come directly before the
 * allocations meant to fail, because the count runs from that call.
 */
#include <gtest/gtest.h>
#include <qzpal/memory.h>

#include <vector>

namespace {

class Memory : public ::testing::Test {
protected:
    void TearDown() override { tMemFaultInjection::reset(); }

    // Allocates `n` blocks; which of them failed, in order.
    static std::vector<bool> failures(int n)
    {
        std::vector<bool> failed;
        for (int i = 0; i < n; ++i) {
            void* block = _memNewUsingCRT(8, kMemFlagsDefault, nullptr);
            failed.push_back(block == nullptr);
            // A failed attempt passes null here, so deleting null has to be harmless.
            _memDelete(block);
        }
        return failed;
    }
};

TEST_F(Memory, FailNthFailsExactlyThatAllocation)
{
    tMemFaultInjection::failNth(1);
    EXPECT_EQ((std::vector<bool>{true, false, false}), failures(3));
    // The count starts anew: three attempts were already made, yet the third from here is the one
    // to fail.
    tMemFaultInjection::failNth(3);
    EXPECT_EQ((std::vector<bool>{false, false, true, false, false}), failures(5));
    // One failure from each of the two armings; arming again does not clear the total.
    EXPECT_EQ(2u, tMemFaultInjection::injectedFailures());
    tMemFaultInjection::failNth(2);
    // Zero takes back the failure still pending for the second allocation.
    tMemFaultInjection::failNth(0);
    EXPECT_EQ((std::vector<bool>{false, false, false}), failures(3));
}

TEST_F(Memory, FailAfterFailsEverythingBeyondTheCount)
{
    tMemFaultInjection::failAfter(2);
    EXPECT_EQ((std::vector<bool>{false, false, true, true, true}), failures(5));
    EXPECT_EQ(3u, tMemFaultInjection::injectedFailures());
    tMemFaultInjection::failAfter(0);
    EXPECT_EQ((std::vector<bool>{true, true}), failures(2));
    // The largest count must act as no limit; a sum with earlier attempts that wrapped round would
    // make these two fail.
    tMemFaultInjection::failAfter(~u64{0});
    EXPECT_EQ((std::vector<bool>{false, false}), failures(2));
    tMemFaultInjection::failAfter(0);
    tMemFaultInjection::reset();
    EXPECT_EQ(0u, tMemFaultInjection::injectedFailures());
    EXPECT_EQ((std::vector<bool>{false, false}), failures(2));
}

TEST_F(Memory, FailureMergesOutOfMemoryIntoTheStatus)
{
    // Zero and positive statuses give way to the error, while a negative one is an earlier error
    // and stays.
    const struct {
        i32 before, after;
    } cases[] = {{0, -50352}, {7, -50352}, {-3, -3}};
    for (const auto& c : cases) {
        i32 status = c.before;
        tMemFaultInjection::failNth(1);
        EXPECT_EQ(nullptr, _memNewUsingCRT(16, kMemFlagsLongLived, &status));
        EXPECT_EQ(c.after, status) << c.before;
    }
    i32 status = 5;
    void* block = _memNewUsingCRT(16, kMemFlagsDefault, &status);
    EXPECT_NE(nullptr, block);
    EXPECT_EQ(5, status);  // success leaves the status alone
    _memDelete(block);
}

TEST_F(Memory, CountsAttemptsAndLiveBlocks)
{
    // The counters are compared with their values at the start, so blocks and attempts from before
    // do not matter.
    const u64 attempts = tMemFaultInjection::allocationCount();
    const u64 live = tMemFaultInjection::liveBlocks();
    void* a = _memNewUsingCRT(0, kMemFlagsDefault, nullptr);  // size 0 still gives a block of its own
    void* b = _memNewUsingCRT(100, kMemFlagsDefault, nullptr);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(live + 2, tMemFaultInjection::liveBlocks());
    tMemFaultInjection::failNth(1);
    EXPECT_EQ(nullptr, _memNewUsingCRT(8, kMemFlagsDefault, nullptr));
    EXPECT_EQ(attempts + 3, tMemFaultInjection::allocationCount());  // failed attempts count too
    EXPECT_EQ(live + 2, tMemFaultInjection::liveBlocks());
    _memDelete(a);
    // Deleting null must not lower the live count, or the last check would find one block too few.
    _memDelete(nullptr);
    _memDelete(b);
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

TEST_F(Memory, BlockReferenceKeepsItsBlockWhenANewOneCannotBeHad)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    {
        tMemBlockReferenceTemplate<int> reference;
        EXPECT_EQ(nullptr, reference.getPointer());
        i32 status = 0;
        ASSERT_TRUE(reference.allocate(4 * sizeof(int), kMemFlagsDefault, &status));
        reference.getPointer()[3] = 42;
        int* first = reference.getPointer();

        // A failed allocate must leave the pointer, the size in bytes and the contents of the held
        // block as they were.
        tMemFaultInjection::failNth(1);
        EXPECT_FALSE(reference.allocate(64, kMemFlagsDefault, &status));
        EXPECT_EQ(-50352, status);
        EXPECT_EQ(first, reference.getPointer());
        EXPECT_EQ(4 * sizeof(int), reference.getSize());
        EXPECT_EQ(42, reference.getPointer()[3]);

        ASSERT_TRUE(reference.allocate(64, kMemFlagsDefault, nullptr));  // the old block is given back
        EXPECT_EQ(64u, reference.getSize());
        EXPECT_EQ(live + 1, tMemFaultInjection::liveBlocks());
        reference.release();
        EXPECT_EQ(nullptr, reference.getPointer());
        EXPECT_EQ(0u, reference.getSize());
        // Leaves a block in the reference, so the end of the scope tests that the destructor gives
        // it back.
        ASSERT_TRUE(reference.allocate(8, kMemFlagsDefault, nullptr));
    }
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

}  // namespace
