// The GUID and absolute-time reportables.
#include <gtest/gtest.h>

#include "valueFixtures.h"

using namespace talvenpTest;
using nQZORB100::tGUID;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

TEST(GUIDReportable, GUIDsAreSeparatedAndAnEmptyListGetsThePrefixPart)
{
    // Without elements the prefix is still written; the text for an empty list follows it only
    // when the translator offers one.
    tValueTranslator translator;
    tStatus2 status;
    const tGUIDReportable three(listOf<tGUID>({guidOf(1), guidOf(2), guidOf(3)}), status);
    EXPECT_EQ("<^g1,g2,g3", render(three, translator, status));
    EXPECT_EQ("<^g9", render(tGUIDReportable(guidOf(9), status), translator, status));
    const tGUIDReportable empty(status);
    EXPECT_EQ("<^", render(empty, translator, status));
    translator.offerEmpty = true;
    EXPECT_EQ("<^empty", render(empty, translator, status));
    EXPECT_EQ(0, status.getCode());

    // The text that fails is already in the report: g2 stays, g3 and its comma never follow, and
    // the translator's error is left in the status.
    translator.failOnText = "g2";
    EXPECT_EQ("<^g1,g2", render(three, translator, status));
    EXPECT_EQ(kFixtureError, status.getCode());
}

// GUIDs are compared position by position, so the same two in swapped order are not equivalent. A
// difference is an answer of 0, not an error, hence the clean status at the end.
TEST(GUIDReportable, EquivalenceNeedsEveryByteOfEveryGUIDInOrder)
{
    tStatus2 status;
    const tGUIDReportable guids(listOf<tGUID>({guidOf(1), guidOf(2)}), status);
    EXPECT_EQ(1u, guids.isEquivalent(tGUIDReportable(listOf<tGUID>({guidOf(1), guidOf(2)}), status), status));
    EXPECT_EQ(0u, guids.isEquivalent(tGUIDReportable(listOf<tGUID>({guidOf(2), guidOf(1)}), status), status));
    const nQZORB100::tByte tail[8] = {1, 2, 3, 4, 5, 6, 7, 9};  // the last byte differs
    EXPECT_EQ(0u, guids.isEquivalent(
                      tGUIDReportable(listOf<tGUID>({guidOf(1), tGUID(2, 0xBEEF, 0xCAFE, tail)}), status), status));
    EXPECT_EQ(0, status.getCode());
}

// The external form is a count, then four 32-bit words for each GUID in the order fromWords takes
// them: 1 + 2 * 4 = 9 values here.
TEST(GUIDReportable, WritesTheCountAndEachGUIDAsItsWordsAndReadsThemBack)
{
    tStatus2 status;
    const tGUID first = tGUID::fromWords(1, 2, 3, 4);
    const tGUID second = tGUID::fromWords(5, 6, 7, 8);
    const tGUIDReportable guids(listOf<tGUID>({first, second}), status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    writeInto(writer, guids, code);
    ASSERT_EQ(0, code);
    {
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        std::vector<u32> values(9);
        for (u32& value : values) reader.readU32(value, code);
        EXPECT_EQ(0, code);
        EXPECT_EQ((std::vector<u32>{2, 1, 2, 3, 4, 5, 6, 7, 8}), values);
    }
    // Starts with another GUID, so the comparison below also shows that reading replaces the old
    // list and does not append to it.
    tGUIDReportable read(guidOf(77), status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    EXPECT_TRUE(read.getGUIDs(status) == listOf<tGUID>({first, second}));
}

// The data fails after one whole GUID and half of the second, yet the old list has to survive: no
// partly read list may show.
TEST(GUIDReportable, AFailedReadLeavesTheGUIDsAsTheyWere)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeU32(2, code);
    for (u32 word : {1u, 2u, 3u, 4u, 5u, 6u}) writer.writeU32(word, code);
    // The count asks for 2 * 16 = 32 bytes. Six words give 24 and these two values 16 more, so the
    // size alone looks sufficient; the seventh word read then meets a 64-bit value, a type
    // mismatch.
    writer.writeI64(0, code);
    writer.writeI64(0, code);  // room enough for the count check, but not two GUIDs
    tStatus2 status;
    tGUIDReportable guids(guidOf(77), status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    guids.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusTypeMismatch, code);
    EXPECT_TRUE(guids.getGUIDs(status) == listOf<tGUID>({guidOf(77)}));

    tStoppingReader stopping;
    // Cleared so that the code checked below comes from the second failure.
    code = 0;
    guids.readExternal(stopping, code);
    EXPECT_EQ(kStatusReaderStop, code);
    EXPECT_TRUE(guids.getGUIDs(status) == listOf<tGUID>({guidOf(77)}));
}

// Without the time extension a filled list adds nothing, not even the prefix, and this is no
// error; an empty list can still get its text.
TEST(TimeReportable, OnlyATranslatorWithTheTimeExtensionRendersTimes)
{
    tStatus2 status;
    const tSSTimeAbsoluteReportable two(listOf<tSSTimeAbsolute>({timeOf(1, 0, 0, 0), timeOf(2, 0, 0, 0)}), status);
    const tSSTimeAbsoluteReportable empty(status);
    struct tCase {
        bool offerTime;
        bool offerEmpty;
        std::string two;
        std::string empty;
    } cases[] = {
        {false, false, "", ""},
        {false, true, "", "empty"},  // the empty-container text without a prefix
        {true, false, "<^t1,t2", "<^"},
        {true, true, "<^t1,t2", "<^empty"},
    };
    for (const tCase& c : cases) {
        tValueTranslator translator;
        translator.offerTime = c.offerTime;
        translator.offerEmpty = c.offerEmpty;
        // The report already holds an x, so overwriting it instead of appending would show.
        tWideString report = wide("x");
        two.generateReport(translator, report, status);
        EXPECT_EQ("x" + c.two, narrow(report)) << c.offerTime << c.offerEmpty;
        EXPECT_EQ(c.empty, render(empty, translator, status)) << c.offerTime << c.offerEmpty;
    }
    EXPECT_EQ(0, status.getCode());
}

// The very first time fails: its text stays, and neither a comma nor t2 follows.
TEST(TimeReportable, AnErrorFromTheTranslatorEndsTheList)
{
    tValueTranslator translator;
    translator.offerTime = true;
    translator.failOnText = "t1";
    tStatus2 status;
    const tSSTimeAbsoluteReportable two(listOf<tSSTimeAbsolute>({timeOf(1, 0, 0, 0), timeOf(2, 0, 0, 0)}), status);
    EXPECT_EQ("<^t1", render(two, translator, status));
    EXPECT_EQ(kFixtureError, status.getCode());
}

// After the count come the four words in reverse, the last argument of timeOf first. Four
// different words make any swap visible, and a remaining size of 0 shows that nothing else was
// written.
TEST(TimeReportable, WordsAreWrittenFromTheHighestAddressDownAndReadBackUnchanged)
{
    tStatus2 status;
    const tSSTimeAbsolute time = timeOf(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    const tSSTimeAbsoluteReportable times(time, status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    writeInto(writer, times, code);
    {
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        std::vector<u32> values(5);
        for (u32& value : values) reader.readU32(value, code);
        EXPECT_EQ(0, code);
        EXPECT_EQ((std::vector<u32>{1, 0x44444444, 0x33333333, 0x22222222, 0x11111111}), values);
        EXPECT_EQ(0u, reader.getRemainingSize());
    }
    tSSTimeAbsoluteReportable read(status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    ASSERT_EQ(1u, read.getAbsoluteTimes(status).size());
    EXPECT_TRUE(read.getAbsoluteTimes(status)[0] == time);
    EXPECT_EQ(1u, read.isEquivalent(times, status));
}

TEST(TimeReportable, EquivalenceNeedsAllFourWordsOfEveryTimeInOrder)
{
    tStatus2 status;
    const tSSTimeAbsoluteReportable times(listOf<tSSTimeAbsolute>({timeOf(1, 2, 3, 4), timeOf(5, 6, 7, 8)}), status);
    EXPECT_EQ(1u, times.isEquivalent(tSSTimeAbsoluteReportable(
                                         listOf<tSSTimeAbsolute>({timeOf(1, 2, 3, 4), timeOf(5, 6, 7, 8)}), status),
                                     status));
    EXPECT_EQ(0u, times.isEquivalent(tSSTimeAbsoluteReportable(
                                         listOf<tSSTimeAbsolute>({timeOf(5, 6, 7, 8), timeOf(1, 2, 3, 4)}), status),
                                     status));
    // Only the last word of the last time differs, 9 against 8, so a comparison that stopped early
    // would be caught.
    EXPECT_EQ(0u, times.isEquivalent(tSSTimeAbsoluteReportable(
                                         listOf<tSSTimeAbsolute>({timeOf(1, 2, 3, 4), timeOf(5, 6, 7, 9)}), status),
                                     status));
    EXPECT_EQ(1u, tSSTimeAbsoluteReportable().isEquivalent(tSSTimeAbsoluteReportable(), status));
    EXPECT_EQ(0, status.getCode());
}

// The constructor for one element leaves its list empty when the status already holds an error;
// the one for a list copies regardless. The getters still return their lists, and -6 passes
// through unchanged.
TEST(GUIDAndTimeReportables, OneElementWithAnErrorOnEntryIsDroppedButAListIsCopied)
{
    tStatus2 status;
    status.setCode(-6, "test", __FILE__, __LINE__);
    EXPECT_TRUE(tGUIDReportable(guidOf(1), status).getGUIDs(status).empty());
    EXPECT_TRUE(tSSTimeAbsoluteReportable(timeOf(1, 2, 3, 4), status).getAbsoluteTimes(status).empty());
    EXPECT_EQ(2u, tGUIDReportable(listOf<tGUID>({guidOf(1), guidOf(2)}), status).getGUIDs(status).size());
    EXPECT_EQ(1u, tSSTimeAbsoluteReportable(listOf<tSSTimeAbsolute>({timeOf(1, 2, 3, 4)}), status)
                      .getAbsoluteTimes(status)
                      .size());
    EXPECT_EQ(-6, status.getCode());
}

// Both hold the words 1, 2, 3, 4, so only the kind of reportable tells them apart. Both directions
// are asked, since the answer comes from the object on the left.
TEST(GUIDAndTimeReportables, AGUIDListIsNeverEquivalentToATimeListWithTheSameBytes)
{
    tStatus2 status;
    const tGUIDReportable guids(tGUID::fromWords(1, 2, 3, 4), status);
    const tSSTimeAbsoluteReportable times(timeOf(1, 2, 3, 4), status);
    EXPECT_EQ(0u, guids.isEquivalent(times, status));
    EXPECT_EQ(0u, times.isEquivalent(guids, status));
    EXPECT_EQ(0, status.getCode());
}
