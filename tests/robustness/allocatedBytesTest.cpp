// The platform layer's count of bytes handed out, by which the stream fuzzers
// bound what a read may allocate.
#include <gtest/gtest.h>
#include <qzpal/memory.h>

TEST(AllocatedBytes, CountEverySuccessfulAllocationOnly)
{
    const u64 start = tMemFaultInjection::allocatedBytes();
    void* a = _memNewUsingCRT(100, kMemFlagsDefault, nullptr);
    void* b = _memNewUsingCRT(0, kMemFlagsLongLived, nullptr);  // a block of its own, counted as one byte
    tMemFaultInjection::failNth(1);
    EXPECT_EQ(nullptr, _memNewUsingCRT(1000, kMemFlagsDefault, nullptr));
    tMemFaultInjection::reset();
    EXPECT_EQ(start + 101, tMemFaultInjection::allocatedBytes());
    _memDelete(a);
    _memDelete(b);
    EXPECT_EQ(start + 101, tMemFaultInjection::allocatedBytes()) << "freeing does not take bytes back";
}
