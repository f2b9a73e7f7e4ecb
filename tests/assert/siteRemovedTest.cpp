// Families removed from a build: with TALVEN_NO_<family> defined before
// <talvenp/contracts.h>, a site of that family evaluates neither its category
// nor its condition, and reports nothing, whatever the configuration; the other
// families stay.
#define TALVEN_COMPONENT_NAME "removedComp"
#define TALVEN_COMPONENT_VERSION 0x0120C007u
#define TALVEN_NO_REQUIRE
#define TALVEN_NO_LOOP_INVARIANT

#include <gtest/gtest.h>
#include <talvenp/contracts.h>

#include "support/checksSupport.h"

namespace {

int gEvaluated = 0;

bool evaluated(bool value)
{
    ++gEvaluated;
    return value;
}

const char* category()
{
    ++gEvaluated;
    return "default";
}

class SiteRemoved : public talvenpTest::tClientBufferTest {};

TEST_F(SiteRemoved, RemovedFamiliesEvaluateNothingAndOthersStay)
{
    assertions.configure("--category default --break off");
    gEvaluated = 0;
    TALVEN_REQUIRE(category(), evaluated(false));
    TALVEN_REQUIRE("default", evaluated(false));
    TALVEN_LOOP_INVARIANT("default", evaluated(false));
    EXPECT_EQ(0, gEvaluated);
    EXPECT_EQ("", text());

    TALVEN_ENSURE("default", evaluated(false));
    TALVEN_CHECK(category(), evaluated(true));
    EXPECT_EQ(3, gEvaluated);
    ASSERT_EQ(1u, lines().size());
    EXPECT_NE(std::string::npos, lines()[0].find("ASSERTION FAILED: evaluated(false)"));
}

// A category spelt like a literal but computed ("text" + n) is no fixed text:
// the site answers for whatever it is at each call.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wstring-plus-int"
#endif
[[gnu::noinline]] int checkOnAnOffsetLiteral(int skip)
{
    const int before = gEvaluated;
    TALVEN_CHECK("xdefault" + skip, evaluated(true));
    return gEvaluated - before;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

TEST_F(SiteRemoved, CategorySpeltLikeALiteralButComputedIsAskedEveryTime)
{
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(1, checkOnAnOffsetLiteral(1));
        EXPECT_EQ(0, checkOnAnOffsetLiteral(0));
    }
}

}  // namespace
