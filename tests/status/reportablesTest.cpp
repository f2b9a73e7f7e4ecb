// The reportable framework and the string-proxy, title and white-space reportables.
#include <gtest/gtest.h>
#include <qzorb/qzorb.h>

#include "descriptionFixtures.h"
#include "status/reportableSupport.h"
#include "support/allocationSweep.h"

using namespace talvenpTest;
using nQZORB100::tClass;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

// The string proxy finds its converter by this text at run time, so it has to match the name the
// fixture class is registered under, letter case included.
const char* const kConverterName = "talvenpTest::tCountingConverter";

tVector<i32> ids(std::initializer_list<i32> values)
{
    tVector<i32> result;
    for (i32 value : values) result.push_back(value);
    return result;
}

// Starts from an empty report, so the result is exactly what one call of generateReport appends.
// Errors stay in status for the test to check.
std::string render(const iVariantReportable& reportable, const iReportableTranslator& translator, tStatus2& status)
{
    tWideString report;
    reportable.generateReport(translator, report, status);
    return narrow(report);
}

// gtest builds a new fixture object for each test, so the translators and the status start fresh.
// The converter's counters are static and would carry over, which is why SetUp resets them.
class StringProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        tCountingConverter::made = tCountingConverter::destroyed = 0;
        // A number that no test here uses as an ID, so the converter fails only where a test sets
        // failFor itself.
        tCountingConverter::failFor = -12345;
        tCountingConverter::order.clear();
    }
    tMarkerTranslator plain;
    // Offers the extension for empty containers, which plain does not; the pair covers both
    // outcomes of the lookup.
    tMarkerTranslatorWithEmpty withEmpty;
    tStatus2 status;
};

}  // namespace

// ---------------------------------------------------------------------------
// The framework

TEST(ReportableFramework, InterfacesAreRegisteredUnderTheirNamesAndRefuseToMakeObjects)
{
    // Abstract classes can still be looked up by name; only making an instance is refused.
    for (const char* name : {"nTALVEN100::iVariantReportable", "nTALVEN100::iReportableTranslatorForEmptyContainers",
                             "nTALVEN100::iReportableTranslatorForI64", "nTALVEN100::iReportableTranslatorTimeAbsolute",
                             "nTALVEN100::iStringIDToWideStringConverter"}) {
        SCOPED_TRACE(name);
        i32 code = 0;
        const tClass handle = tClass::forName(name, code);
        ASSERT_EQ(0, code);
        EXPECT_EQ(nullptr, handle.newInstance(code));
        EXPECT_EQ(kStatusAbstractClass, code);
        // An earlier error wins: -3 stays and is not replaced by kStatusAbstractClass.
        code = -3;
        EXPECT_EQ(nullptr, handle.newInstance(code));
        EXPECT_EQ(-3, code);
    }
}

TEST(ReportableFramework, ConcreteClassesAreRegisteredUnderTheirNames)
{
    struct tCase {
        const char* name;
        tClass own;
    };
    // Declared before the table because every staticGetClass call in it reports into this code,
    // which is checked once at the end.
    i32 code = 0;
    const tCase cases[] = {
        {"nTALVEN100::tStringProxyReportable", tStringProxyReportable::staticGetClass(code)},
        {"nTALVEN100::tTitleReportable", tTitleReportable::staticGetClass(code)},
        {"nTALVEN100::tWhiteSpaceReportable", tWhiteSpaceReportable::staticGetClass(code)},
        {"nTALVEN100::tStatus2Description", tStatus2Description::staticGetClass(code)},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks both directions: the name leads to the class and the class gives back the name.
        EXPECT_TRUE(tClass::forName(c.name, code) == c.own);
        EXPECT_STREQ(c.name, c.own.getNameText());
    }
    EXPECT_EQ(0, code);
}

TEST(ReportableFramework, CastsRunThroughTheReportableBase)
{
    tTitleReportable title;
    // Compared with a static_cast because the cast has to return the address of the
    // iVariantReportable part, which need not be the address of the whole object.
    EXPECT_EQ(static_cast<iVariantReportable*>(&title), title.___CPPKRLDynamicCast(&iVariantReportable::___classID));
    EXPECT_NE(nullptr, title.___CPPKRLDynamicCast(&nQZORB100::iCloneable::___classID));
    EXPECT_EQ(nullptr, title.___CPPKRLDynamicCast(&tStatus2Description::___classID));
    // A sibling under the same base is no valid target, so sharing iVariantReportable is not
    // enough.
    EXPECT_EQ(nullptr, title.___CPPKRLDynamicCast(&tWhiteSpaceReportable::___classID));
}

TEST(ReportableFramework, ReportablesOfDifferentClassesAreNotEquivalentAndNoErrorArises)
{
    tStatus2 status;
    const tTitleReportable title;
    const tWhiteSpaceReportable whiteSpace;
    const tStringProxyReportable proxy(7, "", status);
    // Each pair of different classes is asked both ways where it matters, since a class check made
    // on one side only could give two answers.
    EXPECT_EQ(0u, title.isEquivalent(whiteSpace, status));
    EXPECT_EQ(0u, whiteSpace.isEquivalent(title, status));
    EXPECT_EQ(0u, proxy.isEquivalent(title, status));
    EXPECT_EQ(0u, title.isEquivalent(proxy, status));
    // A title has no data, so any two titles are equivalent; the same holds for white space.
    EXPECT_EQ(1u, title.isEquivalent(tTitleReportable(), status));
    EXPECT_EQ(1u, whiteSpace.isEquivalent(tWhiteSpaceReportable(), status));
    EXPECT_EQ(0, status.getCode());
}

TEST(ReportableFramework, ExtensionLookupFindsOfferedExtensionsAndSetsNoErrorOtherwise)
{
    tMarkerTranslator plain;
    tMarkerTranslatorWithEmpty withEmpty;
    tStatus2 status;
    EXPECT_EQ(nullptr, findTranslatorExtension<iReportableTranslatorForEmptyContainers>(plain, status));
    EXPECT_EQ(nullptr, findTranslatorExtension<iReportableTranslatorForI64>(withEmpty, status));
    // The static_cast gives the address of the extension part of withEmpty, which is what the
    // lookup must return.
    EXPECT_EQ(static_cast<const iReportableTranslatorForEmptyContainers*>(&withEmpty),
              findTranslatorExtension<iReportableTranslatorForEmptyContainers>(withEmpty, status));
    EXPECT_EQ(0, status.getCode());

    // The lookup on a copy leaves the caller's status alone even when the
    // translator sets an error while answering.
    struct tFailingQuery : tMarkerTranslator {
        const nQZORB100::tObject* queryInterface(const tClass&, tStatus2& s) const noexcept override
        {
            // Sets the error on whatever status it receives. With findTranslatorExtensionOnCopy
            // that is a copy, so the caller's status is still 0 at the end.
            s.setCode(kFixtureError, "test", __FILE__, __LINE__);
            return nullptr;
        }
    } failing;
    EXPECT_EQ(nullptr, findTranslatorExtensionOnCopy<iReportableTranslatorForI64>(failing, status));
    EXPECT_EQ(static_cast<const iReportableTranslatorForEmptyContainers*>(&withEmpty),
              findTranslatorExtensionOnCopy<iReportableTranslatorForEmptyContainers>(withEmpty, status));
    EXPECT_EQ(0, status.getCode());
}

TEST(ReportableFramework, TranslatorDefaultRendersTruthValuesAsNumbers)
{
    tMarkerTranslator translator;
    tStatus2 status;
    // The marker "u" shows that the default passes the value on as an unsigned number: true
    // becomes 1, false becomes 0.
    EXPECT_EQ("u1", narrow(translator.translateBool(true, status)));
    EXPECT_EQ("u0", narrow(translator.translateBool(false, status)));
}

// ---------------------------------------------------------------------------
// Title and white space

TEST(TitleAndWhiteSpace, TitleRendersExactlyWhatFinishValuePrefixAddsEvenAfterAnError)
{
    tMarkerTranslator translator;
    const tTitleReportable title;
    // A report that already holds text shows that a reportable appends and does not start over.
    tWideString report = wide("x");
    tStatus2 status;
    title.generateReport(translator, report, status);
    EXPECT_EQ("x^", narrow(report));
    status.setCode(-5, "test", __FILE__, __LINE__);
    // The title adds its mark even with -5 in the status, so "x^" becomes "x^^". The list
    // reportables differ here and render nothing after an error.
    title.generateReport(translator, report, status);
    EXPECT_EQ("x^^", narrow(report));
    EXPECT_EQ(-5, status.getCode());
}

TEST(TitleAndWhiteSpace, WhiteSpaceNeverChangesTheReportOrCallsTheTranslator)
{
    tMarkerTranslator translator;
    const tWhiteSpaceReportable whiteSpace;
    tWideString report = wide("x");
    tStatus2 status;
    whiteSpace.generateReport(translator, report, status);
    EXPECT_EQ("x", narrow(report));
    // The translator counts its calls, so this rules out a call whose result was merely thrown
    // away.
    EXPECT_EQ(0, translator.calls);
}

TEST(TitleAndWhiteSpace, CloneKeepsTheClassAndRefusesWithAnErrorOnEntry)
{
    const tTitleReportable title;
    const tWhiteSpaceReportable whiteSpace;
    tStatus2 status;
    // The casts give both pointers one type, without which the braced list could not be deduced.
    for (const iVariantReportable* original :
         {static_cast<const iVariantReportable*>(&title), static_cast<const iVariantReportable*>(&whiteSpace)}) {
        i32 code = 0;
        nQZORB100::iCloneable* copy = original->clone(code);
        ASSERT_NE(nullptr, copy);
        const auto* reportable = checkedCast<iVariantReportable>(copy, code);
        ASSERT_NE(nullptr, reportable);
        // Equivalence depends on the class, so this also shows that a title's copy is a title and
        // a white space's copy is white space.
        EXPECT_EQ(1u, original->isEquivalent(*reportable, status));
        deleteThroughClass(copy, code);
        EXPECT_EQ(0, code);

        // With an error on entry no copy is made and the code is left alone.
        code = -2;
        EXPECT_EQ(nullptr, original->clone(code));
        EXPECT_EQ(-2, code);
    }
}

TEST(TitleAndWhiteSpace, StreamsHoldNothingOfTheirOwn)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    tTitleReportable().writeExternal(writer, code);
    tWhiteSpaceReportable().writeExternal(writer, code);
    // Zero bytes after both calls: these classes put no marker or length of their own into the
    // stream.
    EXPECT_EQ(0u, writer.getSize());

    // As nested objects they come back as their classes.
    const tTitleReportable title;
    // writeObject, unlike writeExternal, also records what the reader needs to make the right
    // class again.
    writer.writeObject(&title, code);
    ASSERT_EQ(0, code);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    nQZORB100::tObject* object = reader.readObject(code);
    EXPECT_NE(nullptr, checkedCast<tTitleReportable>(object, code));
    // The object made by readObject belongs to the caller and has to be released through its
    // class.
    deleteThroughClass(object, code);
    EXPECT_EQ(0, code);
}

// ---------------------------------------------------------------------------
// String proxy: construction

TEST_F(StringProxy, ConstructorsTakeNameAndIds)
{
    // With only a status, both fields start empty.
    const tStringProxyReportable none(status);
    EXPECT_TRUE(none.getStringIDs(status).empty());
    EXPECT_TRUE(none.getLookupClassName(status).empty());

    const tStringProxyReportable one(7, "name", status);
    EXPECT_TRUE(one.getStringIDs(status) == ids({7}));
    EXPECT_TRUE(one.getLookupClassName(status) == "name");

    const tStringProxyReportable many(ids({3, 1, 2}), "other", status);
    // The IDs keep the order they were given in; nothing sorts them.
    EXPECT_TRUE(many.getStringIDs(status) == ids({3, 1, 2}));
    EXPECT_TRUE(many.getLookupClassName(status) == "other");
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, OneIdWithAnErrorOnEntryLeavesTheListEmpty)
{
    status.setCode(-6, "test", __FILE__, __LINE__);
    const tStringProxyReportable one(7, "name", status);
    EXPECT_TRUE(one.getStringIDs(status).empty());
    // Only the ID is lost. The name is taken over in spite of the error.
    EXPECT_TRUE(one.getLookupClassName(status) == "name");
    EXPECT_EQ(-6, status.getCode());
    // The vector form copies whatever the status holds.
    const tStringProxyReportable many(ids({1, 2}), "", status);
    EXPECT_EQ(2u, many.getStringIDs(status).size());
}

TEST_F(StringProxy, ConstructorReportsAFieldThatCouldNotGetMemory)
{
    // Makes the next allocation fail, which is the first one the constructor below asks for.
    tMemFaultInjection::failNth(1);
    const tStringProxyReportable one(7, "a name long enough to allocate", status);
    // Switched off before the checks, so that later allocations, the test framework's included,
    // work as usual.
    tMemFaultInjection::reset();
    EXPECT_EQ(kStatusOutOfMemory, status.getCode());
    // The object stays usable after the failure, with an empty list and not a damaged one.
    EXPECT_TRUE(one.getStringIDs(status).empty());
}

// ---------------------------------------------------------------------------
// String proxy: reports

TEST_F(StringProxy, IdsWithoutLookupClassNameRenderAsNumbers)
{
    // An empty name means that no converter is wanted: the IDs go to the translator as plain i32
    // values, hence "i7" and "i9".
    const tStringProxyReportable proxy(ids({7, 9}), "", status);
    EXPECT_EQ("<^i7,i9", render(proxy, plain, status));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, EmptyListRendersThePrefixAndTheEmptyTextWhenOffered)
{
    const tStringProxyReportable proxy(status);
    // The finished prefix appears even without IDs; the text for empty lists follows only if the
    // translator offers the extension.
    EXPECT_EQ("<^", render(proxy, plain, status));
    EXPECT_EQ("<^empty", render(proxy, withEmpty, status));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, ARegisteredConverterIsMadeAndDestroyedForEveryReport)
{
    const tStringProxyReportable proxy(ids({3, 1, 2}), kConverterName, status);
    // One converter serves the whole list: it is asked for 3, 1 and 2 in list order and destroyed
    // once the report is done.
    EXPECT_EQ("<^s3,s1,s2", render(proxy, plain, status));
    EXPECT_EQ(1, tCountingConverter::made);
    EXPECT_EQ(1, tCountingConverter::destroyed);
    EXPECT_EQ(u"312", tCountingConverter::order);
    // A second report makes a second converter, so none is kept in the proxy between reports.
    render(proxy, plain, status);
    EXPECT_EQ(2, tCountingConverter::made);
    EXPECT_EQ(2, tCountingConverter::destroyed);
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, ANameWithoutIdsStillMakesAndDestroysAConverter)
{
    const tStringProxyReportable proxy(ids({}), kConverterName, status);
    // The converter is made before the list is looked at, so an empty list costs one too and a
    // wrong name would be noticed.
    EXPECT_EQ("<^empty", render(proxy, withEmpty, status));
    EXPECT_EQ(1, tCountingConverter::made);
    EXPECT_EQ(1, tCountingConverter::destroyed);
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, ANameNoClassIsRegisteredUnderLeavesThePrefixAndAnError)
{
    // Names that differ only in letter case are different names.
    for (const char* name : {"talvenpTest::tNoSuchConverter", "talvenpTest::tcountingconverter"}) {
        SCOPED_TRACE(name);
        // A status for each name, because the error from the first would keep the second report
        // from rendering anything.
        tStatus2 failed;
        const tStringProxyReportable proxy(ids({7, 9}), name, failed);
        // The prefix is already written when the lookup fails. No IDs follow, and the text for
        // empty lists does not stand in for them.
        EXPECT_EQ("<^", render(proxy, withEmpty, failed));
        EXPECT_EQ(nQZORB100::kOrbStatusClassNotFound, failed.getCode());
        ASSERT_NE(nullptr, failed.getImplementation());
        // The lookup's code belongs to the nQZORB100 namespace, but the status names "talvenp" as
        // the component that reported it.
        EXPECT_STREQ("talvenp", failed.getImplementation()->getComponentName());
    }
    EXPECT_EQ(0, tCountingConverter::made);
}

TEST_F(StringProxy, AClassThatIsNoConverterGivesWrongClassAndIsHandedBack)
{
    // A class that is registered and can be made, so the lookup succeeds and only the cast to a
    // converter fails.
    const tStringProxyReportable proxy(ids({7}), "nTALVEN100::tTitleReportable", status);
    // Started after the proxy is built, so its own memory does not count. A delta of 0 means the
    // unsuitable object was released again.
    talvenpTest::tLiveBlockCounter blocks;
    EXPECT_EQ("<^", render(proxy, plain, status));
    EXPECT_EQ(kStatusWrongClass, status.getCode());
    EXPECT_EQ(0, blocks.delta());
}

TEST_F(StringProxy, AConverterErrorEndsTheListAndTheConverterIsStillDestroyed)
{
    tCountingConverter::failFor = 2;
    const tStringProxyReportable proxy(ids({1, 2, 3}), kConverterName, status);
    // The text the converter returned along with its error is still written: "s1", a comma, "s2",
    // then the end. A translator's error in the property reportables drops the text instead.
    EXPECT_EQ("<^s1,s2", render(proxy, plain, status));
    EXPECT_EQ(kFixtureError, status.getCode());
    EXPECT_EQ(1, tCountingConverter::destroyed);
}

TEST_F(StringProxy, NothingIsRenderedWithAnErrorOnEntry)
{
    const tStringProxyReportable proxy(ids({1}), kConverterName, status);
    // Set after construction; an error on entry to the constructor would have dropped the ID and
    // made this a test of an empty list.
    status.setCode(-8, "test", __FILE__, __LINE__);
    EXPECT_EQ("", render(proxy, plain, status));
    EXPECT_EQ(0, plain.calls);
    // The status is checked first of all, before a converter is made.
    EXPECT_EQ(0, tCountingConverter::made);
}

// ---------------------------------------------------------------------------
// String proxy: equivalence, clone, streams

TEST_F(StringProxy, EquivalenceNeedsTheSameIdsInOrderAndTheSameNameByCase)
{
    const tStringProxyReportable proxy(ids({1, 2}), "Name", status);
    // Only the first case matches in full. The others change the order, the letter case, the
    // length in both directions, or leave out the name.
    struct tCase {
        tVector<i32> ids;
        const char* name;
        u32 expected;
    } cases[] = {
        {ids({1, 2}), "Name", 1}, {ids({2, 1}), "Name", 0},    {ids({1, 2}), "name", 0},
        {ids({1}), "Name", 0},    {ids({1, 2, 3}), "Name", 0}, {ids({1, 2}), "", 0},
    };
    for (const tCase& c : cases) {
        const tStringProxyReportable other(c.ids, c.name, status);
        EXPECT_EQ(c.expected, proxy.isEquivalent(other, status)) << c.name << " " << c.ids.size();
    }
    EXPECT_EQ(0, status.getCode());
}

TEST_F(StringProxy, CloneIsEquivalentAndIndependent)
{
    const tStringProxyReportable proxy(ids({4, 5}), kConverterName, status);
    i32 code = 0;
    nQZORB100::iCloneable* copy = proxy.clone(code);
    ASSERT_NE(nullptr, copy);
    const auto* cloned = checkedCast<tStringProxyReportable>(copy, code);
    ASSERT_NE(nullptr, cloned);
    EXPECT_EQ(1u, proxy.isEquivalent(*cloned, status));
    // The copy has a buffer of its own; with a shared one, deleting the copy would take the list
    // away from the original.
    EXPECT_NE(proxy.getStringIDs(status).data(), cloned->getStringIDs(status).data());
    deleteThroughClass(copy, code);
    EXPECT_EQ(0, code);
}

// The name comes first, then the count as u32, then each ID as i32. ReadsBackWhatWasWritten relies
// on readExternal following the same order.
TEST_F(StringProxy, WritesNameCountAndIds)
{
    const tStringProxyReportable proxy(ids({1, 2}), "a", status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    proxy.writeExternal(writer, code);
    ASSERT_EQ(0, code);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tString name;
    u32 count = 0;
    i32 first = 0, second = 0;
    reader.readString(name, code);
    reader.readU32(count, code);
    reader.readI32(first, code);
    reader.readI32(second, code);
    EXPECT_EQ(0, code);
    EXPECT_TRUE(name == "a");
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(0u, reader.getRemainingSize());

    code = -1;
    tMemoryObjectWriter untouched;
    // With an error on entry nothing is written, not even the name, so no half-written object
    // lands in the stream.
    proxy.writeExternal(untouched, code);
    EXPECT_EQ(0u, untouched.getSize());
}

TEST_F(StringProxy, ReadsBackWhatWasWritten)
{
    const tStringProxyReportable proxy(ids({9, 8, 7}), kConverterName, status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    proxy.writeExternal(writer, code);
    // Starts with another name and another ID, so equivalence shows that both were replaced.
    tStringProxyReportable read(ids({1}), "old", status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(1u, proxy.isEquivalent(read, status));
}

TEST_F(StringProxy, ReaderWarningAtTheCountReplacesTheNameButKeepsTheIds)
{
    tStringProxyReportable proxy(ids({1, 2}), "a", status);
    tStoppingReader reader;
    i32 code = 0;
    proxy.readExternal(reader, code);
    EXPECT_EQ(kStatusReaderStop, code);
    // The name is read before the count. The reader's "b" is therefore already in place when the
    // warning arrives, and it stays.
    EXPECT_TRUE(proxy.getLookupClassName(status) == "b");
    // Without a count there is no new list, so the old one is kept and not emptied.
    EXPECT_TRUE(proxy.getStringIDs(status) == ids({1, 2}));
}

TEST_F(StringProxy, ACountTheDataCannotHoldEndsTheReadBeforeAllocating)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeString(tString("n"), code);
    // 0x40000000 is 1073741824 IDs, with data for one. At four bytes each that is 2 to the power
    // of 32 bytes, which wraps to 0 in 32 bits, so a check on a 32-bit byte size would let it
    // pass.
    writer.writeU32(0x40000000u, code);
    writer.writeI32(1, code);
    tStringProxyReportable proxy(ids({5}), "old", status);
    const u64 allocationsBefore = tMemFaultInjection::allocationCount();
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    proxy.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusCountExceedsData, code);
    // The old list survives the error.
    EXPECT_TRUE(proxy.getStringIDs(status) == ids({5}));
    // Only the name was read; no room for a billion IDs was asked for.
    EXPECT_LE(tMemFaultInjection::allocationCount() - allocationsBefore, 2u);
}
