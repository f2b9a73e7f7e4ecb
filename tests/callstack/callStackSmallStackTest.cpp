// Call stacks rendered on the small stack of a worker thread: a clean text in
// every case, with as much of the names and lines as the stack has room for.
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/talvenp.h>

#include "support/smallStack.h"

#include <cstdio>
#include <pthread.h>
#include <string>
#include <vector>

using namespace nTALVEN100;

extern "C" int callStackRecordForSmallStack(tStatus2& status);

namespace {

constexpr std::size_t kSmallStack = 64 * 1024;

std::string render(const tStatus2& status)
{
    std::vector<char> text(16384);
    renderCallStack(status, text.data(), static_cast<u32>(text.size()));
    return text.data();
}

struct tRendering {
    const tStatus2* status;
    std::string text;
    std::size_t stackSize;  // what the thread got
};

// The stack size of the calling thread, 0 when it cannot be had.
std::size_t ownStackSize()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

// The rendering of the status on a thread with a stack of the given size (the
// system, or a sanitizer's runtime, may give it more: gotStackSize tells).
std::string renderOnSmallStack(const tStatus2& status, std::size_t stackSize, std::size_t* gotStackSize = nullptr)
{
    tRendering rendering{&status, {}, 0};
    EXPECT_TRUE(talvenpTest::runOnSmallStack(
        stackSize,
        [](void* raw) {
            auto* r = static_cast<tRendering*>(raw);
            r->stackSize = ownStackSize();
            r->text = render(*r->status);
        },
        &rendering));
    if (gotStackSize != nullptr) *gotStackSize = rendering.stackSize;
    return rendering.text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        result.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

u32 frameCount(const tStatus2& status)
{
    u64 entries[iStatus2Implementation::kCallStackDepth];
    status.getImplementation()->getCallStack64(entries);
    u32 count = 0;
    while (count < iStatus2Implementation::kCallStackDepth && entries[count] != 0) ++count;
    return count;
}

constexpr int kRecordLine = __LINE__ + 3;
__attribute__((noinline)) i32 recordHere(tStatus2& status)
{
    status.setCode(-7, "smallStack", "smallStack.cpp", 1);
    return status.getCode();
}

// Types with long names, so that a function of them has a long mangled name.
template <class... tTypes>
struct tNest {};
struct tTheFirstOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheSecondOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheThirdOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheFourthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheFifthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheSixthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheSeventhOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheEighthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheNinthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
struct tTheTenthOfSeveralTypesWhoseNamesAreLongOnPurpose {};
using tLongNamed =
    tNest<tNest<tTheFirstOfSeveralTypesWhoseNamesAreLongOnPurpose, tTheSecondOfSeveralTypesWhoseNamesAreLongOnPurpose,
                tTheThirdOfSeveralTypesWhoseNamesAreLongOnPurpose, tTheFourthOfSeveralTypesWhoseNamesAreLongOnPurpose,
                tTheFifthOfSeveralTypesWhoseNamesAreLongOnPurpose>,
          tNest<tTheSixthOfSeveralTypesWhoseNamesAreLongOnPurpose, tTheSeventhOfSeveralTypesWhoseNamesAreLongOnPurpose,
                tTheEighthOfSeveralTypesWhoseNamesAreLongOnPurpose, tTheNinthOfSeveralTypesWhoseNamesAreLongOnPurpose,
                tTheTenthOfSeveralTypesWhoseNamesAreLongOnPurpose>>;

template <class tType>
__attribute__((noinline)) i32 recordInALongNamedFunction(tStatus2& status, tType)
{
    status.setCode(-8, "smallStack", "smallStack.cpp", 2);
    return status.getCode();
}

}  // namespace

// The first rendering of frames reads their modules' tables, which takes libdw
// far more stack than a small thread has, and the smallest stack a thread may
// have leaves no room for libdw at all: there frames show module+offset.
TEST(CallStackOnASmallStack, FramesShowTheirModuleAndOffsetWhereNamesDoNotFit)
{
    tStatus2 status;
    ASSERT_EQ(callStackRecordForSmallStack(status), -16);
    // 0: the smallest stack the system allows.
    for (const std::size_t stackSize : {std::size_t{0}, kSmallStack}) {
        SCOPED_TRACE(stackSize);
        const std::vector<std::string> small = lines(renderOnSmallStack(status, stackSize));
        ASSERT_EQ(frameCount(status), small.size());
        for (std::size_t i = 0; i < small.size(); ++i)
            EXPECT_EQ(0u, small[i].rfind("#" + std::to_string(i) + " 0x", 0)) << small[i];
        EXPECT_NE(std::string::npos, small[0].find(" libcallStackSmallStack.so+0x")) << small[0];
    }

    // With room the same frames have their names.
    if (!callStackSymbolisationAvailable()) return;
    EXPECT_NE(std::string::npos, lines(render(status))[0].find("recordOnSmallStack")) << render(status);
}

// What was read on a large stack stays, and a small thread renders it as well.
TEST(CallStackOnASmallStack, FramesReadBeforeShowTheirFunctionsAndLines)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    ASSERT_EQ(recordHere(status), -7);
    const std::string large = render(status);
    ASSERT_NE(std::string::npos,
              large.find("recordHere(nTALVEN100::tStatus2&) (" __FILE__ ":" + std::to_string(kRecordLine) + ")\n"))
        << large;
    EXPECT_EQ(large, renderOnSmallStack(status, kSmallStack));
}

// The demangler takes some bytes of stack for each character of a name: a name
// too long for the room left stays mangled.
TEST(CallStackOnASmallStack, ANameTooLongToDemangleThereStaysMangled)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    ASSERT_EQ(recordInALongNamedFunction(status, tLongNamed()), -8);
    const std::string large = lines(render(status))[0];
    ASSERT_NE(std::string::npos, large.find("recordInALongNamedFunction<(anonymous namespace)::tNest<")) << large;
    std::size_t got = 0;
    const std::string small = lines(renderOnSmallStack(status, 48 * 1024, &got))[0];
    // The name's 674 characters want some 100 KiB of stack to demangle; the
    // smallest stack of a thread is larger on some systems (128 KiB on aarch64)
    // and under ThreadSanitizer.
    if (got > 96 * 1024) GTEST_SKIP() << "the thread was given " << got / 1024 << " KiB of stack";
    EXPECT_EQ(std::string::npos, small.find("recordInALongNamedFunction<")) << small;
    EXPECT_EQ(0u, small.rfind("#0 0x", 0)) << small;
}

// The scratch of a rendering comes from the heap: without it every frame still
// shows its number and address, and nothing is left allocated.
TEST(CallStackOnASmallStack, WithoutMemoryForTheRenderingFramesShowTheirAddresses)
{
    tStatus2 status;
    ASSERT_EQ(recordHere(status), -7);
    u64 entries[iStatus2Implementation::kCallStackDepth];
    status.getImplementation()->getCallStack64(entries);
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    tMemFaultInjection::failAfter(0);
    const std::vector<std::string> text = lines(render(status));
    tMemFaultInjection::reset();
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());
    ASSERT_EQ(frameCount(status), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char expected[48];
        std::snprintf(expected, sizeof expected, "#%u 0x%llX", static_cast<unsigned>(i),
                      static_cast<unsigned long long>(entries[i]));
        EXPECT_EQ(expected, text[i]);
    }
}
