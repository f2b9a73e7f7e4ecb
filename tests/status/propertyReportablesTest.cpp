// The enum-property and property-ID reportables.
#include <gtest/gtest.h>

#include "valueFixtures.h"

#include <cstring>
#include <functional>

using namespace talvenpTest;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

// The two classes share their way of rendering; each case runs for both, the
// numbers being property IDs of the one and values of property 3 of the other.
struct tPropertyClass {
    // Shown in failure messages to tell which of the two classes a case ran for.
    const char* name;
    // Builds a reportable from the numbers; the status goes straight to its constructor.
    std::function<std::unique_ptr<iVariantReportable>(const tVector<i32>&, tStatus2&)> make;
    // Sets the text of one number.
    std::function<void(tValueTranslator&, i32, const std::string&)> setText;
};

// Every test that loops over this table must hold for both classes, so a difference between them
// belongs in a test of its own.
const tPropertyClass kPropertyClasses[] = {
    {"tPropertyIDReportable",
     [](const tVector<i32>& numbers, tStatus2& status) -> std::unique_ptr<iVariantReportable> {
         return std::make_unique<tPropertyIDReportable>(numbers, status);
     },
     [](tValueTranslator& translator, i32 number, const std::string& text) {
         // Property IDs and enumerated values have separate text maps in the translator, so each
         // entry has to fill the map its class reads from.
         translator.propertyTexts[number] = text;
     }},
    {"tEnumPropertyReportable",
     [](const tVector<i32>& numbers, tStatus2& status) -> std::unique_ptr<iVariantReportable> {
         // The property is fixed at 3, so only the values vary, as the IDs do in the entry above.
         return std::make_unique<tEnumPropertyReportable>(3, numbers, status);
     },
     [](tValueTranslator& translator, i32 number, const std::string& text) { translator.enumTexts[number] = text; }},
};

}  // namespace

// One rule gives all the expected strings: a comma follows each non-empty text that is not the
// last element. For "t1", "", "t3" that is "t1,", nothing, "t3"; for "t1", "t2", "" it is "t1,",
// "t2,", nothing, which leaves the comma at the end.
TEST(PropertyReportables, EmptyTextsAreLeftOutAndThePrefixComesBeforeTheFirstText)
{
    // Texts of the numbers 1, 2, 3 (as set), and what the list renders.
    struct tCase {
        std::vector<std::string> texts;
        std::string expected;
    } cases[] = {
        {{"t1", "t2", "t3"}, "<^t1,t2,t3"},
        {{"t1", "", "t3"}, "<^t1,t3"},   // one separator only
        {{"t1", "t2", ""}, "<^t1,t2,"},  // the last element's text is empty: a separator ends the list
        {{"", "t2", "t3"}, "<^t2,t3"},   // the prefix waits for the first text
        {{"", "", "t3"}, "<^t3"},
        {{"", "", ""}, ""},  // nothing at all, not even the prefix
        {{"t1"}, "<^t1"},
        {{""}, ""},
    };
    for (const tPropertyClass& kind : kPropertyClasses) {
        for (const tCase& c : cases) {
            tValueTranslator translator;
            tVector<i32> numbers;
            for (std::size_t i = 0; i < c.texts.size(); ++i) {
                // Numbers start at 1, so texts[0] belongs to number 1.
                const i32 number = static_cast<i32>(i + 1);
                numbers.push_back(number);
                // Empty texts are stored too. A number without an entry would render as a marker
                // such as "p2" instead of as nothing.
                kind.setText(translator, number, c.texts[i]);
            }
            tStatus2 status;
            const auto reportable = kind.make(numbers, status);
            EXPECT_EQ(c.expected, render(*reportable, translator, status)) << kind.name << " " << c.expected;
            EXPECT_EQ(0, status.getCode());
        }
    }
}

// No elements is a different case from elements whose texts are all empty: the first still renders
// "<^", the second renders nothing.
TEST(PropertyReportables, AnEmptyListRendersThePrefixPartAndTheEmptyTextWhenOffered)
{
    for (const tPropertyClass& kind : kPropertyClasses) {
        SCOPED_TRACE(kind.name);
        tValueTranslator translator;
        tStatus2 status;
        const auto empty = kind.make(tVector<i32>(), status);
        EXPECT_EQ("<^", render(*empty, translator, status));
        // The same object is rendered again, so the extension is looked up for each report and not
        // remembered from the first.
        translator.offerEmpty = true;
        EXPECT_EQ("<^empty", render(*empty, translator, status));
        EXPECT_EQ(0, status.getCode());
    }
}

// Number 1 gives "t1" and its comma, then the translator fails on number 2. Neither "t2" nor "t3"
// follows.
TEST(PropertyReportables, AnErrorFromTheTranslatorEndsTheListAndItsTextIsNotWritten)
{
    for (const tPropertyClass& kind : kPropertyClasses) {
        SCOPED_TRACE(kind.name);
        tValueTranslator translator;
        kind.setText(translator, 1, "t1");
        kind.setText(translator, 2, "t2");
        kind.setText(translator, 3, "t3");
        translator.failOnText = "t2";
        tStatus2 status;
        const auto reportable = kind.make(listOf<i32>({1, 2, 3}), status);
        // The comma stays because it was written before the second text was asked for.
        EXPECT_EQ("<^t1,", render(*reportable, translator, status));
        EXPECT_EQ(kFixtureError, status.getCode());

        // With an error on entry the translator is not even asked.
        const int calls = translator.calls;
        // The status still holds kFixtureError from the first report, which serves as the error on
        // entry. Not even the prefix appears.
        EXPECT_EQ("", render(*reportable, translator, status));
        EXPECT_EQ(calls, translator.calls);
    }
}

// No texts are set here, so the translator's markers show what it was asked: "e12.4" is value 4 of
// property 12, while "p12" is property 12 alone. Negative values pass through unchanged.
TEST(PropertyReportables, TheEnumeratedValuesAreNamedTogetherWithTheirProperty)
{
    tValueTranslator translator;
    tStatus2 status;
    const tEnumPropertyReportable mode(12, listOf<i32>({4, -1}), status);
    EXPECT_EQ("<^e12.4,e12.-1", render(mode, translator, status));
    const tPropertyIDReportable properties(listOf<i32>({12, 13}), status);
    EXPECT_EQ("<^p12,p13", render(properties, translator, status));
}

TEST(PropertyReportables, ConstructorsWithAStatus)
{
    tStatus2 status;
    const tEnumPropertyReportable one(5, 7, status);
    EXPECT_EQ(5, one.getPropertyID(status));
    EXPECT_TRUE(one.getPropertyValues(status) == listOf<i32>({7}));
    EXPECT_TRUE(tPropertyIDReportable(8, status).getData(status) == listOf<i32>({8}));
    // Without arguments the property is 0; the list is empty in the same way when only a status is
    // given.
    EXPECT_EQ(0, tEnumPropertyReportable().getPropertyID(status));
    EXPECT_TRUE(tEnumPropertyReportable(status).getPropertyValues(status).empty());
    EXPECT_TRUE(tPropertyIDReportable(status).getData(status).empty());
    EXPECT_EQ(0, status.getCode());

    // With an error on entry one element is dropped; a list is copied anyway.
    status.setCode(-6, "test", __FILE__, __LINE__);
    const tEnumPropertyReportable dropped(5, 7, status);
    // The property is stored whatever the status holds, and the getters answer despite the error.
    EXPECT_EQ(5, dropped.getPropertyID(status));
    EXPECT_TRUE(dropped.getPropertyValues(status).empty());
    EXPECT_TRUE(tPropertyIDReportable(8, status).getData(status).empty());
    EXPECT_TRUE(tEnumPropertyReportable(5, listOf<i32>({1, 2}), status).getPropertyValues(status) ==
                listOf<i32>({1, 2}));
    EXPECT_TRUE(tPropertyIDReportable(listOf<i32>({1, 2}), status).getData(status) == listOf<i32>({1, 2}));
    // None of the constructors or getters above replaced the first error.
    EXPECT_EQ(-6, status.getCode());
}

// Each comparison below changes one thing against {1, 2} of property 1: the property, the order,
// then the length.
TEST(PropertyReportables, EquivalenceNeedsTheSamePropertyAndTheSameNumbersInOrder)
{
    tStatus2 status;
    const tEnumPropertyReportable mode(1, listOf<i32>({1, 2}), status);
    EXPECT_EQ(1u, mode.isEquivalent(tEnumPropertyReportable(1, listOf<i32>({1, 2}), status), status));
    EXPECT_EQ(0u, mode.isEquivalent(tEnumPropertyReportable(2, listOf<i32>({1, 2}), status), status));
    EXPECT_EQ(0u, mode.isEquivalent(tEnumPropertyReportable(1, listOf<i32>({2, 1}), status), status));
    EXPECT_EQ(0u, mode.isEquivalent(tEnumPropertyReportable(1, listOf<i32>({1}), status), status));

    const tPropertyIDReportable ids(listOf<i32>({1, 2}), status);
    EXPECT_EQ(1u, ids.isEquivalent(tPropertyIDReportable(listOf<i32>({1, 2}), status), status));
    EXPECT_EQ(0u, ids.isEquivalent(tPropertyIDReportable(listOf<i32>({2, 1}), status), status));
    EXPECT_EQ(0, status.getCode());
}

// The streams are equal byte for byte, so the content alone cannot tell the classes apart; the
// refusal in both directions has to come from the class.
TEST(PropertyReportables, PropertyIDsWriteTheLayoutOfAnI32ListButAreNeverEquivalentToOne)
{
    tStatus2 status;
    const tPropertyIDReportable ids(listOf<i32>({4, 5, 6}), status);
    const tIntrinsicTypeReportable<i32> numbers(listOf<i32>({4, 5, 6}), status);
    tMemoryObjectWriter a, b;
    i32 code = 0;
    writeInto(a, ids, code);
    writeInto(b, numbers, code);
    ASSERT_EQ(0, code);
    // The sizes must match before memcmp runs, or it could read past the shorter buffer.
    ASSERT_EQ(a.getSize(), b.getSize());
    EXPECT_EQ(0, std::memcmp(a.getData(), b.getData(), a.getSize()));
    EXPECT_EQ(0u, ids.isEquivalent(numbers, status));
    EXPECT_EQ(0u, numbers.isEquivalent(ids, status));
    EXPECT_EQ(0, status.getCode());
}

// The stream is the property as i32, the count as u32, then the values as i32, here -3, 2, 10, 20.
// Both sides of the stream depend on this order.
TEST(PropertyReportables, EnumStreamHoldsThePropertyTheCountAndTheValues)
{
    tStatus2 status;
    const tEnumPropertyReportable mode(-3, listOf<i32>({10, 20}), status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    writeInto(writer, mode, code);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    i32 propertyID = 0, first = 0, second = 0;
    u32 count = 0;
    reader.readI32(propertyID, code);
    reader.readU32(count, code);
    reader.readI32(first, code);
    reader.readI32(second, code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(-3, propertyID);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(10, first);
    EXPECT_EQ(20, second);
    // Nothing may follow the last value, or the next object in a shared stream would start at the
    // wrong place.
    EXPECT_EQ(0u, reader.getRemainingSize());

    // Starts with another property and another value, so equivalence afterwards shows that both
    // were replaced and the new values not appended to the old.
    tEnumPropertyReportable read(9, listOf<i32>({1}), status);
    tMemoryObjectReader again(writer.getData(), writer.getSize());
    read.readExternal(again, code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(1u, read.isEquivalent(mode, status));
}

TEST(PropertyReportables, TheReaderWarningAtTheCountChangesThePropertyButNotTheValues)
{
    tStatus2 status;
    tEnumPropertyReportable mode(1, listOf<i32>({7, 8}), status);
    tStoppingReader reader;
    // The value the reader hands out for the property, which comes before the count in the stream.
    reader.nextI32 = 42;
    i32 code = 0;
    mode.readExternal(reader, code);
    EXPECT_EQ(kStatusReaderStop, code);
    // A warning does not undo what was read before it: 42 is kept, while the list stays as it was
    // because its count never arrived.
    EXPECT_EQ(42, mode.getPropertyID(status));
    EXPECT_TRUE(mode.getPropertyValues(status) == listOf<i32>({7, 8}));

    tPropertyIDReportable ids(listOf<i32>({7, 8}), status);
    // Cleared so that the second read does not start with the first one's warning.
    code = 0;
    ids.readExternal(reader, code);
    EXPECT_EQ(kStatusReaderStop, code);
    EXPECT_TRUE(ids.getData(status) == listOf<i32>({7, 8}));
}

// The count claims 2147483647 values, but only one i32 follows. It has to be checked against the
// remaining data before any room is made for the list.
TEST(PropertyReportables, AnImpossibleCountChangesNeitherThePropertyNorTheValues)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeI32(42, code);
    writer.writeU32(0x7FFFFFFFu, code);
    writer.writeI32(1, code);
    tStatus2 status;
    tEnumPropertyReportable mode(1, listOf<i32>({7}), status);
    // Taken just before the read; the equal count afterwards shows that the refusal came before
    // any allocation.
    const u64 allocations = tMemFaultInjection::allocationCount();
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    mode.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusCountExceedsData, code);
    EXPECT_EQ(allocations, tMemFaultInjection::allocationCount());
    // The 42 had been read by then but was not stored. An error leaves the whole object as it was,
    // whereas the warning in the test above lets the property through.
    EXPECT_EQ(1, mode.getPropertyID(status));
    EXPECT_TRUE(mode.getPropertyValues(status) == listOf<i32>({7}));
}

TEST(PropertyReportables, ClonesAreEquivalentAndRefuseWithAnErrorOnEntry)
{
    tStatus2 status;
    for (const tPropertyClass& kind : kPropertyClasses) {
        SCOPED_TRACE(kind.name);
        const auto original = kind.make(listOf<i32>({3, 1}), status);
        i32 code = 0;
        nQZORB100::iCloneable* copy = original->clone(code);
        // An assertion and not an expectation, since the lines below use the copy.
        ASSERT_NE(nullptr, copy);
        const auto* cloned = checkedCast<iVariantReportable>(copy, code);
        ASSERT_NE(nullptr, cloned);
        EXPECT_EQ(1u, original->isEquivalent(*cloned, status));
        // cloned points into the same object as copy, so it must not be used after this call.
        deleteThroughClass(copy, code);
        EXPECT_EQ(0, code);
        code = -5;
        EXPECT_EQ(nullptr, original->clone(code));
        // The error on entry is passed on unchanged and not replaced by one of clone's own.
        EXPECT_EQ(-5, code);
    }
}
