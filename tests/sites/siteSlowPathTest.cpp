// A check site's slow paths, the refresh of its kept answer and the report of
// a violation, give the site's function back its values as they were, and a
// report sees the site's function and its caller on the stack.
#define TALVEN_COMPONENT_NAME "slowComp"
#define TALVEN_COMPONENT_VERSION 0x0120C007u

#include <gtest/gtest.h>
#include <qzpal/callstack.h>
#include <talvenp/contracts.h>

#include "support/checksSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <vector>

using namespace nTALVEN100;

namespace {

struct tInputs {
    u64 words[12];
    double reals[4];
    bool holds;
};

struct tResult {
    u64 words;
    double reals;
    bool operator==(const tResult&) const = default;
};

// Every value counts in its own place, so that a lost or swapped one shows.
tResult combine(const u64 (&w)[12], const double (&r)[4])
{
    u64 words = 0;
    for (u64 word : w) words = words * 1000003u + word;
    return {words, r[0] + 2 * r[1] + 4 * r[2] + 8 * r[3]};
}

// Makes the compiler hold each value in a register here, on hosts with room
// for them all (64-bit words in one register each); elsewhere nothing.
[[gnu::always_inline]] inline void pinInRegisters(u64& w0, u64& w1, u64& w2, u64& w3, u64& w4, u64& w5, u64& w6,
                                                  u64& w7, u64& w8, u64& w9, u64& w10, u64& w11, double& r0, double& r1,
                                                  double& r2, double& r3)
{
#if defined(__x86_64__) && !defined(__ILP32__)
    asm volatile("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3), "+r"(w4), "+r"(w5), "+r"(w6), "+r"(w7));
    asm volatile("" : "+r"(w8), "+r"(w9), "+r"(w10), "+r"(w11), "+x"(r0), "+x"(r1), "+x"(r2), "+x"(r3));
#elif defined(__aarch64__)
    asm volatile("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3), "+r"(w4), "+r"(w5), "+r"(w6), "+r"(w7));
    asm volatile("" : "+r"(w8), "+r"(w9), "+r"(w10), "+r"(w11), "+w"(r0), "+w"(r1), "+w"(r2), "+w"(r3));
#else
    static_cast<void>(w0), static_cast<void>(w1), static_cast<void>(w2), static_cast<void>(w3);
    static_cast<void>(w4), static_cast<void>(w5), static_cast<void>(w6), static_cast<void>(w7);
    static_cast<void>(w8), static_cast<void>(w9), static_cast<void>(w10), static_cast<void>(w11);
    static_cast<void>(r0), static_cast<void>(r1), static_cast<void>(r2), static_cast<void>(r3);
#endif
}

// Twelve integers and four reals are worked out before the site and used after
// it. pinInRegisters makes the compiler hold each in a register at both ends, so that across the site most of them lie
// in registers that a call would clobber.
[[gnu::noinline]] tResult acrossASite(const tInputs& in)
{
    u64 w0 = in.words[0] * 3 + 1, w1 = in.words[1] * 5 + 2, w2 = in.words[2] * 7 + 3, w3 = in.words[3] * 9 + 4;
    u64 w4 = in.words[4] * 11 + 5, w5 = in.words[5] * 13 + 6, w6 = in.words[6] * 15 + 7, w7 = in.words[7] * 17 + 8;
    u64 w8 = in.words[8] * 19 + 9, w9 = in.words[9] * 21 + 10, w10 = in.words[10] * 23 + 11;
    u64 w11 = in.words[11] * 25 + 12;
    double r0 = in.reals[0] * 1.5, r1 = in.reals[1] * 2.5, r2 = in.reals[2] * 3.5, r3 = in.reals[3] * 4.5;
    const bool holds = in.holds;
    pinInRegisters(w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, r0, r1, r2, r3);
    TALVEN_REQUIRE("slowPath", holds);
    pinInRegisters(w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, r0, r1, r2, r3);
    return combine({w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11}, {r0, r1, r2, r3});
}

tResult expectedOf(const tInputs& in)
{
    u64 w[12];
    for (u64 k = 0; k < 12; ++k) w[k] = in.words[k] * (3 + 2 * k) + k + 1;
    return combine(w, {in.reals[0] * 1.5, in.reals[1] * 2.5, in.reals[2] * 3.5, in.reals[3] * 4.5});
}

class SiteSlowPath : public talvenpTest::tClientBufferTest {
protected:
    void SetUp() override
    {
        tClientBufferTest::SetUp();
        assertions.configure("--category slowPath --break off");
    }
};

TEST_F(SiteSlowPath, TheSitesFunctionKeepsItsValuesAcrossARefreshAndAReport)
{
    struct tCase {
        const char* what;
        bool stale;  // the configuration changed since the site last asked
        bool holds;
    };
    const tCase cases[] = {
        {"kept answer, condition holds", false, true},
        {"refresh, condition holds", true, true},
        {"kept answer, violation", false, false},
        {"refresh and violation", true, false},
    };
    tInputs in{};
    for (int k = 0; k < 12; ++k) in.words[k] = 0x0123456789abcdefu * static_cast<u64>(k + 1);
    for (int k = 0; k < 4; ++k) in.reals[k] = 0.25 * (k + 1);
    acrossASite(in);  // the site's first answer
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        if (c.stale) assertions.configure("--category slowPath --preconditions on");
        in.holds = c.holds;
        EXPECT_EQ(expectedOf(in), acrossASite(in));
        EXPECT_EQ(c.holds ? 0u : 1u, lines().size());
    }
}

// Records what the stack holds while the report of a violation is written.
class tStackAtPut : public talvenpTest::tTraceCapture {
public:
    iTraceDestination& put(const char* text) override
    {
        if (std::strstr(text, "ASSERTION FAILED (slowPath)") == nullptr) return tTraceCapture::put(text);
        ++reports;
        std::uintptr_t frames[64] = {};
        const u32 count = palGetCallStack(64, 0, frames);
        walked.assign(frames, frames + count);
        void* unwound[64] = {};
        const int depth = backtrace(unwound, 64);
        for (int k = 0; k < depth; ++k) traced.push_back(reinterpret_cast<std::uintptr_t>(unwound[k]));
        return tTraceCapture::put(text);
    }
    int reports = 0;
    std::vector<std::uintptr_t> walked;  // by the library's own walker
    std::vector<std::uintptr_t> traced;  // by the C library's backtrace
};

bool gHolds = false;
std::uintptr_t gReturnIntoCaller = 0;

[[gnu::noinline]] void violateHere()
{
    gReturnIntoCaller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    TALVEN_REQUIRE("slowPath", gHolds);
}

TEST_F(SiteSlowPath, AReportSeesTheSitesCallerOnTheStack)
{
    tStackAtPut stack;
    talvenpTest::resetTraceEngine(&stack);
    violateHere();
    asm volatile("");  // the return address stays inside this function
    talvenpTest::resetTraceEngine(&destination);
    ASSERT_EQ(1, stack.reports);
    const auto has = [](const std::vector<std::uintptr_t>& frames) {
        return std::find(frames.begin(), frames.end(), gReturnIntoCaller) != frames.end();
    };
    EXPECT_TRUE(has(stack.walked));
    EXPECT_TRUE(has(stack.traced));
}

}  // namespace
