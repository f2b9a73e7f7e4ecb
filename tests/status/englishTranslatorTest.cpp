// The readable English translator of the examples and the tests.
#include <gtest/gtest.h>
#include <qzorb/qzorb.h>

#include "descriptionFixtures.h"
#include "support/englishTranslator.h"

using namespace talvenpTest;
using talvenpTest::tEnglishTranslator;

namespace {

// Checks the text a translator produces, both piece by piece and through a whole generated report.
// Google Test builds a new fixture for each test, so labels and names set on the translator in one
// test cannot reach another. Within a test one status is passed to the description, the
// reportables and the translator alike. Results come back as wide strings and are narrowed before
// being compared with plain literals.
class EnglishTranslator : public ::testing::Test {
protected:
    std::string text(const tWideString& value) { return narrow(value); }
    tEnglishTranslator translator;
    tStatus2 status;
};

}  // namespace

TEST_F(EnglishTranslator, RendersADescriptionAsLabelledLines)
{
    translator.setUsageTypeLabel(1, u"Cannot open the configuration");
    translator.setUsageTypeLabel(2, u"Message IDs");
    tStatus2Description description(status);
    description.addHeader(1, status);
    tVector<i32> ids;
    ids.push_back(7);
    ids.push_back(9);
    description.addReportItem(2, tStringProxyReportable(ids, "", status), status);
    // The newline item adds no text of its own. The separator before it and the one after it meet,
    // which gives the two line breaks between "7, 9" and "Item 3".
    description.addNewline(status);
    // Usage type 3 has no label and its reportable holds no values, so this one line covers both
    // fallbacks: "Item 3" and "(none)".
    description.addReportItem(3, tStringProxyReportable(status), status);
    tWideString report;
    description.generateReport(translator, report, status);
    EXPECT_EQ("Cannot open the configuration\nMessage IDs: 7, 9\n\nItem 3: (none)", narrow(report));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(EnglishTranslator, OffersItsThreeExtensionsThroughClassIds)
{
    i32 code = 0;
    const auto* empty =
        translator.queryInterface(iReportableTranslatorForEmptyContainers::staticGetClass(code), status);
    const auto* i64s = translator.queryInterface(iReportableTranslatorForI64::staticGetClass(code), status);
    const auto* times = translator.queryInterface(iReportableTranslatorTimeAbsolute::staticGetClass(code), status);
    // These stop the test on a null result, since the pointers are dereferenced below.
    ASSERT_NE(nullptr, empty);
    ASSERT_NE(nullptr, i64s);
    ASSERT_NE(nullptr, times);
    EXPECT_NE(nullptr, empty->___CPPKRLDynamicCast(&iReportableTranslatorForEmptyContainers::___classID));
    // The static_cast is right only because the class ID asked for belongs to the same type;
    // change both together.
    const auto* extension = static_cast<const iReportableTranslatorForI64*>(
        i64s->___CPPKRLDynamicCast(&iReportableTranslatorForI64::___classID));
    ASSERT_NE(nullptr, extension);
    // -9000000000 does not fit in 32 bits, so a translation that narrowed the value would show
    // here.
    EXPECT_EQ("-9000000000", text(extension->translateI64(-9000000000LL, status)));
    EXPECT_NE(nullptr, times->___CPPKRLDynamicCast(&iReportableTranslatorTimeAbsolute::___classID));
    EXPECT_EQ(nullptr, translator.queryInterface(tTitleReportable::staticGetClass(code), status));
    EXPECT_EQ(nullptr, translator.queryInterface(nQZORB100::tClass(), status));
}

TEST_F(EnglishTranslator, WritesValuesReadably)
{
    EXPECT_EQ("-42", text(translator.translateI32(-42, status)));
    EXPECT_EQ("4294967295", text(translator.translateU32(4294967295u, status)));
    EXPECT_EQ("18446744073709551615", text(translator.translateU64(18446744073709551615ull, status)));
    EXPECT_EQ("0.1", text(translator.translateF64(0.1, status)));
    EXPECT_EQ("-2.5e+300", text(translator.translateF64(-2.5e300, status)));
    EXPECT_EQ("\"path\"", text(translator.translateWideString(tWideString(u"path"), status)));
    EXPECT_EQ("yes", text(translator.translateBool(true, status)));
    EXPECT_EQ(": ", text(translator.getValuePrefix(status)));
    EXPECT_EQ(", ", text(translator.getListSeparator(status)));
    EXPECT_EQ(" to ", text(translator.getRangeSeparator(status)));
    EXPECT_EQ("\n", text(translator.getReportItemSeparator(status)));
    EXPECT_EQ("(none)", text(translator.translateEmptyContainer(status)));

    // The first two bytes form the fourth group, 89AB, and the other six the last, CDEF01234567.
    const nQZORB100::tByte tail[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    EXPECT_EQ("{01234567-89AB-CDEF-89AB-CDEF01234567}",
              text(translator.translateGUID(nQZORB100::tGUID(0x01234567u, 0x89AB, 0xCDEF, tail), status)));

    tSSTimeAbsolute time;
    // word[0] counts seconds since 1970 in UTC. The other words are left as constructed, and the
    // expected text has no fraction.
    time.word[0] = 1700000000u;
    EXPECT_EQ("2023-11-14T22:13:20Z", text(translator.translateTimeAbsolute(time, status)));
    // word[2] counts nanoseconds: 5000000 is 0.005 s, written with all nine digits as .005000000.
    time.word[2] = 5000000u;
    EXPECT_EQ("2023-11-14T22:13:20.005000000Z", text(translator.translateTimeAbsolute(time, status)));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(EnglishTranslator, NamesArePickedByTheCaller)
{
    translator.setPropertyName(12, u"Access mode");
    translator.setEnumValueName(12, 1, u"read only");
    translator.setEmptyText(u"nothing");
    translator.setUsageTypeLabel(tEnglishTranslator::kUsageTypeNewline, u"--");
    EXPECT_EQ("Access mode", text(translator.translatePropertyID(12, status)));
    // Only 12 was named, so 13 falls back to its number; likewise value 2 below, which prints
    // bare.
    EXPECT_EQ("property 13", text(translator.translatePropertyID(13, status)));
    EXPECT_EQ("read only", text(translator.translateEnumPropertyValue(12, 1, status)));
    EXPECT_EQ("2", text(translator.translateEnumPropertyValue(12, 2, status)));
    EXPECT_EQ("nothing", text(translator.translateEmptyContainer(status)));
    // The literal 223 pins the value of kUsageTypeNewline, whose label was set above.
    EXPECT_EQ("--", text(translator.getUsageTypeLabel(223, status)));
    EXPECT_EQ("Item 5", text(translator.getUsageTypeLabel(5, status)));
}
