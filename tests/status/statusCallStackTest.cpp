// The call stack recorded with a status code, and its place in the text form.
#include <gtest/gtest.h>
#include <talvenp/tStatus2.h>

#include "statusTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace nTALVEN100;

// The probe function lies alone in a section of its own, whose bounds the linker
// provides, so that an address can be checked to lie inside it.
extern "C" const char __start_talvenp_status_probe[];
extern "C" const char __stop_talvenp_status_probe[];

namespace {

__attribute__((noinline, section("talvenp_status_probe"))) i32 recordInProbe(tStatus2& status)
{
    status.setCode(-7, "probe", "probe.cpp", 11);
    return status.getCode();
}

bool insideProbe(u64 address)
{
    return address >= reinterpret_cast<std::uintptr_t>(__start_talvenp_status_probe) &&
           address < reinterpret_cast<std::uintptr_t>(__stop_talvenp_status_probe);
}

// The entries of the text form's stack trace.
std::vector<u64> stackTraceInText(const tStatus2& status)
{
    std::vector<char> buffer(4096);
    status.toString(buffer.data(), static_cast<u32>(buffer.size()));
    const std::string text(buffer.data());
    std::vector<u64> entries;
    std::size_t at = text.find("\n\tStack Trace =");
    if (at == std::string::npos) return entries;
    while ((at = text.find("\n\t\t0x", at)) != std::string::npos) {
        at += 5;
        entries.push_back(std::stoull(text.substr(at), nullptr, 16));
    }
    return entries;
}

}  // namespace

TEST(StatusCallStack, FirstReturnAddressLiesInTheFunctionThatRecordedTheCode)
{
    tStatus2 status;
    ASSERT_EQ(recordInProbe(status), -7);
    const std::vector<u64> entries = talvenpTest::callStackOf(status);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_TRUE(insideProbe(entries[0])) << std::hex << entries[0];
    // The caller of the probe, and the frames of the test runner beyond it.
    EXPECT_FALSE(insideProbe(entries[1]));
    for (u64 entry : entries) EXPECT_NE(entry, 0u);

    // The text form shows the same ten addresses at full width.
    EXPECT_EQ(stackTraceInText(status), entries);

    // The 32-bit interface holds the low halves.
    const u32* low = status.getImplementation()->getCallStack();
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(low[i], static_cast<u32>(entries[i]));
}

TEST(StatusCallStack, EveryRecordCapturesItsOwnStack)
{
    tStatus2 inProbe;
    recordInProbe(inProbe);
    tStatus2 here;
    here.setCode(-1, "test", "test.cpp", 1);
    EXPECT_FALSE(insideProbe(talvenpTest::callStackOf(here)[0]));
    EXPECT_NE(talvenpTest::callStackOf(here)[0], talvenpTest::callStackOf(inProbe)[0]);
}
