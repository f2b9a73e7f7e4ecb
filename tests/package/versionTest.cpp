/*
 * Checks the versions that the talvenp library reports and how compareVersion judges a caller's
 * range against them. One test reads both versions under several statuses. The other walks a
 * table, captures the debugger output of each call and compares the status and the whole printed
 * text. A row gives the status before and after the call, so it covers both the finding and its
 * merging with an earlier warning or error.
 */
#include <gtest/gtest.h>
#include <talvenp/moduleVersion.h>
#include <talvenp/statusCodes.h>

#include "support/traceCapture.h"

#include <string>

using namespace nTALVEN100;

namespace {

// Table rows hold packed words: in 0x01004DFF, 01 00 is 1.0.0, the digit 4 is the letter a, and
// 0xDFF is 3583.
constexpr tSSVersion v(u32 packed) { return tSSVersion(packed); }

TEST(ModuleVersion, CurrentAndOldestCompatibleVersionsLeaveTheStatusAlone)
{
    // Success, a warning and an error: both getters answer even when the status is negative.
    for (i32 status : {0, 7, -50352}) {
        i32 s = status;
        EXPECT_EQ(0x0180C000u, getCurrentVersion(s).getValue());
        EXPECT_EQ(0x01004E00u, getOldestCompatibleVersion(s).getValue());
        EXPECT_EQ(status, s);
    }
}

struct tCompareCase {
    const char* name;
    u32 newest;
    u32 oldest;
    i32 statusBefore;
    const char* component;
    i32 statusAfter;
    const char* message;  // the whole debugger output; empty when nothing is printed
};

// Inversion is judged before age: newest 0x00100000 lies below oldest 0x00200000 and also below
// 0x01004E00, yet the answer is -50000, not -50253. Both ends of the installed range count as
// inside it, so 0x01004E00 alone fits and 0x01004DFF is too old.
const tCompareCase kCompareCases[] = {
    {"range around the library", 0x0180C000, 0x01004E00, 0, "client", 0, ""},
    {"range of one version, the oldest served", 0x01004E00, 0x01004E00, 0, "client", 0, ""},
    {"range of one version, the current", 0x0180C000, 0x0180C000, 0, "client", 0, ""},
    {"range ends before the oldest served", 0x01004DFF, 0x01000000, 0, "client", -50253,
     "[talvenp] version check failed with status = -50253. Component 'client' desires the range 1.0.0d0 - "
     "1.0.0a3583 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"range starts after the current version", 0x0200C000, 0x0180C001, 0, "client", -50252,
     "[talvenp] version check failed with status = -50252. Component 'client' desires the range 1.8.0f1 - "
     "2.0.0f0 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"inverted range inside the library's", 0x01500000, 0x01600000, 0, "client", -50000,
     "[talvenp] version check failed with status = -50000. Component 'client' desires the range 1.6.0d0 - "
     "1.5.0d0 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"inverted range that is also too old", 0x00100000, 0x00200000, 0, "client", -50000,
     "[talvenp] version check failed with status = -50000. Component 'client' desires the range 0.2.0d0 - "
     "0.1.0d0 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"unnamed caller", 0x0200C000, 0x0190C000, 0, nullptr, -50252,
     "[talvenp] version check failed with status = -50252. The calling component desires the range 1.9.0f0 - "
     "2.0.0f0 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"a warning is replaced by a failing comparison", 0x01004000, 0x01000000, 7, "client", -50253,
     "[talvenp] version check failed with status = -50253. Component 'client' desires the range 1.0.0d0 - "
     "1.0.0a0 however the installed range is 1.0.0a3584 - 1.8.0f0\n"},
    {"a warning stays when the range fits", 0x0180C000, 0x01004E00, 7, "client", 7, ""},
    {"an error is left alone, nothing compared", 0x00100000, 0x00200000, -5, "client", -5, ""},
};

TEST(ModuleVersion, CompareVersionMergesItsResultAndPrintsFailures)
{
    for (const tCompareCase& c : kCompareCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, in place before the call, keeps the text of one row out of
        // the next.
        talvenpTest::tDebugOutputCapture output;
        i32 status = c.statusBefore;
        const tSSVersion newest = v(c.newest);
        const tSSVersion oldest = v(c.oldest);
        compareVersion(newest, oldest, status, c.component);
        EXPECT_EQ(c.statusAfter, status);
        EXPECT_EQ(std::string(c.message), output.text);
    }
}

}  // namespace
