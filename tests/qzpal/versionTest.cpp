/*
 * Checks the packed 32-bit version value, its text form and the layer's range check. The first
 * tests work on plain values: fields are packed and read back, compared as one number, and
 * rendered through a helper that exercises both text writers. The fixture tests ask the layer for
 * the versions it reports and compare callers' ranges with them. Those reported versions are
 * shared state that a test may replace, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>
#include <qzpal/version.h>

#include <cstring>
#include <string>

namespace {

std::string text(tSSVersion version)
{
    char buffer[tSSVersion::kTextSize + 8];
    // The eight spare bytes and the '#' fill expose an overrun: the byte at kTextSize must still
    // be '#' after the call.
    std::memset(buffer, '#', sizeof buffer);
    char* end = version.toString(buffer);
    EXPECT_EQ('\0', *end);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(end - buffer));
    EXPECT_LT(static_cast<std::size_t>(end - buffer), static_cast<std::size_t>(tSSVersion::kTextSize));
    EXPECT_EQ('#', buffer[tSSVersion::kTextSize]);

    char wide[tSSVersion::kInterfaceTextSize];
    version.toStringInterface(wide);
    EXPECT_STREQ(buffer, wide);
    return buffer;
}

TEST(Version, FieldsPackIntoTheValue)
{
    const tSSVersion v(1, 8, 0, tSSVersion::kPhaseFinal, 0);
    EXPECT_EQ(0x0180C000u, v.getValue());
    EXPECT_EQ(v, tSSVersion(0x0180C000u));
    // Major takes the top 8 bits, minor and update 4 each, phase 2 and build 14, so phase 2 with
    // build 0x1234 gives 0x8000 + 0x1234 = 0x9234 in the low half.
    const tSSVersion w(0xAB, 0xC, 0xD, 2, 0x1234);
    EXPECT_EQ(0xABCD9234u, w.getValue());
    EXPECT_EQ(0xABu, w.getMajor());
    EXPECT_EQ(0xCu, w.getMinor());
    EXPECT_EQ(0xDu, w.getUpdate());
    EXPECT_EQ(2u, w.getPhase());
    EXPECT_EQ(0x1234u, w.getBuild());
    // A field too wide for its bits does not spill into its neighbours.
    EXPECT_EQ(tSSVersion(1, 0x1F, 0x1F, 7, 0x7FFF).getValue(), tSSVersion(1, 0xF, 0xF, 3, 0x3FFF).getValue());
    EXPECT_EQ(0u, tSSVersion().getValue());
}

TEST(Version, ComparesAsUnsignedNumbers)
{
    // As signed numbers these two would sort the other way round, since 0x80000000 has the top bit
    // set.
    const tSSVersion high(0x80000000u), low(0x7FFFFFFFu);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
    EXPECT_TRUE(high >= high && high <= high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(tSSVersion(1, 8, 0, 1, 0) < tSSVersion(1, 8, 0, 3, 0));
    // 16383 fills all 14 build bits, yet a step in update, which lies higher, still outweighs it.
    EXPECT_TRUE(tSSVersion(1, 8, 0, 3, 16383) < tSSVersion(1, 8, 1, 0, 0));
    EXPECT_NE(high, low);
}

TEST(Version, TextNamesEveryPhase)
{
    EXPECT_EQ("1.8.0f0", text(tSSVersion(0x0180C000u)));
    EXPECT_EQ("1.8.0d5", text(tSSVersion(1, 8, 0, 0, 5)));
    EXPECT_EQ("2.0.1a12", text(tSSVersion(2, 0, 1, 1, 12)));
    EXPECT_EQ("10.15.3b100", text(tSSVersion(10, 15, 3, 2, 100)));
    EXPECT_EQ("0.0.0d0", text(tSSVersion()));
    // The longest text still fits the 16 characters the callers reserve.
    EXPECT_EQ("255.15.15f16383", text(tSSVersion(0xFFFFFFFFu)));
}

class LayerVersion : public ::testing::Test {
protected:
    // A pair of default versions makes the layer report its own again, even when a test stopped at
    // a failed assertion.
    void TearDown() override { palSetReportedVersionForTesting(tSSVersion(), tSSVersion()); }
};

TEST_F(LayerVersion, CompareServesRangesThatMeetTheLayer)
{
    const tSSVersion current = palGetCurrentVersion();
    const tSSVersion oldest = palGetOldestCompatibleVersion();
    ASSERT_LE(oldest, current);
    // Adding or subtracting one on the packed value gives the nearest version outside the served
    // range.
    const tSSVersion beyond(current.getValue() + 1);
    const tSSVersion before(oldest.getValue() - 1);
    const struct {
        tSSVersion newest, oldest;
        i32 expected;
    } cases[] = {
        {current, oldest, 0},      {current, current, 0},
        {oldest, oldest, 0},       {beyond, oldest, 0},  // a newer caller that still accepts this layer
        {oldest, current, -50000},                       // inverted
        {before, before, -50253},                        // ends before the oldest served
        {beyond, beyond, -50252},                        // needs a newer layer
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, palCompareVersion(c.newest, c.oldest))
            << std::hex << c.newest.getValue() << " " << c.oldest.getValue();
}

TEST_F(LayerVersion, TestHookMakesTheLayerReportOtherVersions)
{
    const tSSVersion own = palGetCurrentVersion();
    const tSSVersion ownOldest = palGetOldestCompatibleVersion();
    const tSSVersion reported(3, 1, 0, 3, 7), reportedOldest(3, 0, 0, 3, 0);
    palSetReportedVersionForTesting(reported, reportedOldest);
    EXPECT_EQ(reported, palGetCurrentVersion());
    EXPECT_EQ(reportedOldest, palGetOldestCompatibleVersion());
    EXPECT_EQ(0, palCompareVersion(reported, reportedOldest));
    // The layer's own range now ends below 3.0.0f0, the oldest reported, so it is refused as too
    // old.
    EXPECT_EQ(-50253, palCompareVersion(own, ownOldest));
    // This range starts at 3.2.0d0, above the reported 3.1.0f7, so it needs a newer layer.
    EXPECT_EQ(-50252, palCompareVersion(tSSVersion(4, 0, 0, 3, 0), tSSVersion(3, 2, 0, 0, 0)));
    palSetReportedVersionForTesting(tSSVersion(), tSSVersion());
    EXPECT_EQ(own, palGetCurrentVersion());
    EXPECT_EQ(ownOldest, palGetOldestCompatibleVersion());
}

}  // namespace
