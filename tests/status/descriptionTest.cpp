// Status descriptions: rendering, editing and indexes, searches, equality and
// clone, streams, and a description carried by a status.
#include <gtest/gtest.h>
#include <qzorb/qzorb.h>

#include "descriptionFixtures.h"
#include "support/allocationSweep.h"

#include <string>
#include <vector>

using namespace talvenpTest;
using nQZORB100::tClass;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

std::string render(const tStatus2Description& description, const iReportableTranslator& translator, tStatus2& status)
{
    // Starting from an empty string makes the result exactly what the description appended, also
    // when the status ends in error.
    tWideString report;
    description.generateReport(translator, report, status);
    return narrow(report);
}

// The numbers of the items' number reportables, -1 for an item without one.
std::vector<i32> numbers(const tStatus2Description& description)
{
    std::vector<i32> result;
    // A status of its own keeps the walk from touching the one under test and from stopping at an
    // error in it.
    tStatus2 status;
    for (u32 i = 0; i < description.getNumberOfReportItems(status); ++i) {
        // dynamic_cast gives null both for a missing reportable and for another class, so titles
        // and proxies also show as -1, while the failing variants derived from tNumberReportable
        // show their number.
        const auto* number = dynamic_cast<const tNumberReportable*>(description.getReportablePtrAtIndex(i, status));
        result.push_back(number != nullptr ? number->number : -1);
    }
    return result;
}

// A description with items of usage type n holding tNumberReportable(n).
void addNumbers(tStatus2Description& description, std::initializer_list<i32> values, tStatus2& status)
{
    for (i32 value : values) description.addReportItem(value, tNumberReportable(value), status);
}

std::vector<nQZORB100::tByte> written(const nQZORB100::iExternalizable& object)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    object.writeExternal(writer, code);
    EXPECT_EQ(0, code);
    return std::vector<nQZORB100::tByte>(writer.getData(), writer.getData() + writer.getSize());
}

// A description whose implementation object could not be allocated.
class tBrokenDescription {
public:
    tBrokenDescription()
    {
        // The fault covers the constructor alone: the object exists, its implementation does not,
        // and the status says why. It is disarmed before the test goes on, so later allocations
        // work.
        tMemFaultInjection::failNth(1);
        description = new tStatus2Description(status);
        tMemFaultInjection::reset();
    }
    ~tBrokenDescription() { delete description; }
    tStatus2 status;
    tStatus2Description* description;
};

class Description : public ::testing::Test {
protected:
    tMarkerTranslator translator;
    tStatus2 status;
    // Built from the status above it, which therefore has to stay the earlier member.
    tStatus2Description description{status};
};

}  // namespace

// ---------------------------------------------------------------------------
// Rendering

TEST_F(Description, NewDescriptionRendersNothingAndDoesNotCallTheTranslator)
{
    EXPECT_EQ(0u, description.getNumberOfReportItems(status));
    tWideString report = wide("kept");
    description.generateReport(translator, report, status);
    EXPECT_EQ("kept", narrow(report));
    // The count includes queryInterface, so not even an extension is asked for.
    EXPECT_EQ(0, translator.calls);
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, ItemsRenderAsLabelAndValuesBetweenItemSeparators)
{
    description.addReportItem(1, tStringProxyReportable(7, "", status), status);
    description.addHeader(2, status);
    description.addNewline(status);
    description.addReportItem(4, tNumberReportable(9), status);
    // The proxy without a converter name renders its ID as a number. The header has the label and
    // the ^ of finishValuePrefix but no value, and the newline shows its bare label, with 223 as
    // the value of kUsageTypeNewline.
    EXPECT_EQ("L1<^i7 | L2^ | L223 | L4<^i9", render(description, translator, status));
    EXPECT_EQ(tStatus2Description::kUsageTypeNewline, description.getUsageTypeAtIndex(2, status));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, ReportIsAppendedToWhatTheCallerHas)
{
    addNumbers(description, {1}, status);
    tWideString report = wide("before ");
    description.generateReport(translator, report, status);
    EXPECT_EQ("before L1<^i1", narrow(report));
}

TEST_F(Description, AReportableWhoseCloneFailsLeavesAnItemWithoutReportable)
{
    addNumbers(description, {1}, status);
    tStatus2 failed;
    // The failure goes to a status of its own, since an error left in the fixture's would make the
    // next addition do nothing.
    description.addReportItem(2, tCloneFailingReportable(), failed);
    EXPECT_EQ(kFixtureError, failed.getCode());
    addNumbers(description, {3}, status);
    EXPECT_EQ(3u, description.getNumberOfReportItems(status));
    EXPECT_EQ(nullptr, description.getReportablePtrAtIndex(1, status));
    EXPECT_EQ(2, description.getUsageTypeAtIndex(1, status));
    // The item renders as nothing, not even its label; the separators stay.
    EXPECT_EQ("L1<^i1 |  | L3<^i3", render(description, translator, status));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, AFailingItemLeavesTheTextBeforeItAndOneSeparator)
{
    addNumbers(description, {1}, status);
    description.addReportItem(2, tRenderFailingReportable(), status);
    addNumbers(description, {3}, status);
    // The separator before the failed item stays, its label and partial text are dropped, and the
    // third item is not rendered.
    EXPECT_EQ("L1<^i1 | ", render(description, translator, status));
    EXPECT_EQ(kFixtureError, status.getCode());
}

TEST_F(Description, AFailingLabelDropsTheItemsText)
{
    addNumbers(description, {1, 2, 3}, status);
    // The translator still returns L2 along with the error, so the missing label shows that the
    // description looked at the status before using it.
    translator.failLabelFor = 2;
    EXPECT_EQ("L1<^i1 | ", render(description, translator, status));
    EXPECT_EQ(kFixtureError, status.getCode());
}

TEST_F(Description, NothingIsRenderedWithAnErrorOnEntry)
{
    addNumbers(description, {1}, status);
    status.setCode(-3, "test", __FILE__, __LINE__);
    EXPECT_EQ("", render(description, translator, status));
    EXPECT_EQ(0, translator.calls);
}

TEST_F(Description, TheDescriptionKeepsItsOwnCloneOfEveryReportable)
{
    {
        tNumberReportable number(5);
        description.addReportItem(1, number, status);
        // Changing the number after the call would show in the list if the description had kept a
        // reference.
        number.number = 6;
        EXPECT_NE(&number, description.getReportablePtrAtIndex(0, status));
    }
    EXPECT_EQ(std::vector<i32>({5}), numbers(description));
    EXPECT_EQ("L1<^i5", render(description, translator, status));
}

// ---------------------------------------------------------------------------
// Editing and indexes

TEST_F(Description, InsertAppendsAtOrPastTheEndAndPrependsAtZero)
{
    // The list grows as 1, then 1 2, then 1 2 3, since index 1 equals the count and 99 lies past
    // it; index 0 gives 4 1 2 3, and index 2 puts 5 before the 2.
    description.insertReportItemAtIndex(0, 1, tNumberReportable(1), status);
    description.insertReportItemAtIndex(1, 2, tNumberReportable(2), status);
    description.insertReportItemAtIndex(99, 3, tNumberReportable(3), status);
    description.insertReportItemAtIndex(0, 4, tNumberReportable(4), status);
    description.insertReportItemAtIndex(2, 5, tNumberReportable(5), status);
    EXPECT_EQ(std::vector<i32>({4, 1, 5, 2, 3}), numbers(description));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, ReplaceAndRemoveChangeTheItemAtTheIndex)
{
    addNumbers(description, {1, 2, 3}, status);
    description.replaceReportItemAtIndex(1, 7, tNumberReportable(7), status);
    EXPECT_EQ(std::vector<i32>({1, 7, 3}), numbers(description));
    EXPECT_EQ(7, description.getUsageTypeAtIndex(1, status));
    description.removeReportItemAtIndex(0, status);
    EXPECT_EQ(std::vector<i32>({7, 3}), numbers(description));
    // Index 1 is the last item by now, so this removal has nothing to move up.
    description.removeReportItemAtIndex(1, status);
    EXPECT_EQ(std::vector<i32>({7}), numbers(description));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, IndexesAtTheItemCountAreOutOfRangeAndChangeNothing)
{
    // With two items, index 2 is the first that these operations refuse, although an insert there
    // would append.
    addNumbers(description, {1, 2}, status);
    struct tCase {
        const char* operation;
        void (*run)(tStatus2Description&, tStatus2&);
    } cases[] = {
        {"replace",
         [](tStatus2Description& d, tStatus2& s) { d.replaceReportItemAtIndex(2, 9, tNumberReportable(9), s); }},
        {"remove", [](tStatus2Description& d, tStatus2& s) { d.removeReportItemAtIndex(2, s); }},
        {"usage type", [](tStatus2Description& d, tStatus2& s) { EXPECT_EQ(-1, d.getUsageTypeAtIndex(2, s)); }},
        {"reportable",
         [](tStatus2Description& d, tStatus2& s) { EXPECT_EQ(nullptr, d.getReportablePtrAtIndex(2, s)); }},
        {"class name",
         [](tStatus2Description& d, tStatus2& s) {
             // The name keeps its value when the index is refused.
             tString name("unchanged");
             d.getReportableClassNameAtIndex(2, name, s);
             EXPECT_TRUE(name == "unchanged");
         }},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each operation gets a fresh status, since one that already holds an error would make the
        // next operation do nothing and hide its own result.
        tStatus2 own;
        c.run(description, own);
        EXPECT_EQ(kStatusIndexOutOfRange, own.getCode());
        EXPECT_EQ(std::vector<i32>({1, 2}), numbers(description));
    }
}

TEST_F(Description, QueriesWithAnErrorOnEntryGiveDefaultsAndRecordNothing)
{
    addNumbers(description, {1}, status);
    tStatus2 failed;
    failed.setCode(-2, "test", __FILE__, __LINE__);
    // Comparing the implementation pointer at the end shows that the failed calls did not replace
    // what the status had recorded.
    const iStatus2Implementation* origin = failed.getImplementation();
    EXPECT_EQ(-1, description.getUsageTypeAtIndex(0, failed));
    EXPECT_EQ(nullptr, description.getReportablePtrAtIndex(0, failed));
    tString name("unchanged");
    description.getReportableClassNameAtIndex(0, name, failed);
    EXPECT_TRUE(name == "unchanged");
    // The count is the exception: it is given even with an error on entry.
    EXPECT_EQ(1u, description.getNumberOfReportItems(failed));
    description.addReportItem(2, tNumberReportable(2), failed);
    description.removeReportItemAtIndex(0, failed);
    EXPECT_EQ(std::vector<i32>({1}), numbers(description));
    EXPECT_EQ(-2, failed.getCode());
    EXPECT_EQ(origin, failed.getImplementation());
}

TEST_F(Description, ClassNamesOfItems)
{
    description.addReportItem(1, tStringProxyReportable(status), status);
    description.addHeader(2, status);
    tStatus2 failed;
    description.addReportItem(3, tCloneFailingReportable(), failed);
    tString name("x");
    description.getReportableClassNameAtIndex(0, name, status);
    EXPECT_TRUE(name == "nTALVEN100::tStringProxyReportable");
    description.getReportableClassNameAtIndex(1, name, status);
    EXPECT_TRUE(name == "nTALVEN100::tTitleReportable");
    // The name still holds the title's class here, so an empty result shows that it was cleared
    // for the item without a reportable.
    description.getReportableClassNameAtIndex(2, name, status);
    EXPECT_TRUE(name.empty());
}

TEST_F(Description, MakeEmptyRemovesEveryItem)
{
    addNumbers(description, {1, 2, 3}, status);
    description.makeEmpty(status);
    EXPECT_EQ(0u, description.getNumberOfReportItems(status));
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, ItemsSurviveTheListGrowingAndMoving)
{
    // Inserting at the front stores 19 down to 0; removing ten from the front leaves 9 down to 0.
    // Each step shifts the others, so a reportable lost in a move would show as -1.
    for (i32 n = 0; n < 20; ++n) description.insertReportItemAtIndex(0, n, tNumberReportable(n), status);
    for (i32 n = 0; n < 10; ++n) description.removeReportItemAtIndex(0, status);
    EXPECT_EQ(std::vector<i32>({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), numbers(description));
    EXPECT_EQ(0, status.getCode());
}

TEST(DescriptionItems, AnItemDamagedWhileMovingIsReportedAndMovesNoOtherItem)
{
    // The fifth item grows the list and every item is copied with a new clone
    // of its reportable. Find the allocation that is the first item's new clone.
    for (u64 k = 1; k < 30; ++k) {
        // Each k starts from a new description, since the previous round may have damaged the list
        // in another way.
        tStatus2 status;
        tStatus2Description description(status);
        addNumbers(description, {0, 1, 2, 3}, status);
        // Armed after the first four items, so k counts the allocations of the fifth addition
        // alone.
        tMemFaultInjection::failNth(k);
        description.addReportItem(4, tNumberReportable(4), status);
        tMemFaultInjection::reset();
        // The -1 in front with the other four intact is the wanted damage; a fault that hits
        // anything else, such as the new item, gives another list and the search goes on.
        if (numbers(description) != std::vector<i32>({-1, 1, 2, 3, 4})) continue;
        EXPECT_EQ(kStatusOutOfMemory, status.getCode());

        // Removing the damaged item moves the others up, each still itself, and
        // the failure went with the item it damaged.
        tStatus2 later;
        description.removeReportItemAtIndex(0, later);
        EXPECT_EQ(std::vector<i32>({1, 2, 3, 4}), numbers(description));
        EXPECT_EQ(0, later.getCode());
        return;
    }
    // Guards against the search running empty: if the list no longer grew at the fifth item, the
    // checks above would never run.
    FAIL() << "no allocation damaged the first item alone";
}

// ---------------------------------------------------------------------------
// Searches

TEST_F(Description, FindByUsageTypeStartsAtTheStartIndex)
{
    addNumbers(description, {5, 6, 5}, status);
    u32 found = 77;
    // The items have usage types 5, 6, 5, so a start at 0 finds index 0 and a start at 1 skips it
    // and finds index 2.
    EXPECT_EQ(1u, description.findMatchingUsageType(5, found, status, 0));
    EXPECT_EQ(0u, found);
    EXPECT_EQ(1u, description.findMatchingUsageType(5, found, status, 1));
    EXPECT_EQ(2u, found);
    EXPECT_EQ(1u, description.findMatchingUsageType(5, found, status, 2));  // a match at the start itself
    EXPECT_EQ(2u, found);
    // Reset to a value no search here returns, so the misses below can be seen to leave the index
    // alone.
    found = 77;
    EXPECT_EQ(0u, description.findMatchingUsageType(6, found, status, 2));
    EXPECT_EQ(0u, description.findMatchingUsageType(5, found, status, 3));  // the start at the end
    EXPECT_EQ(0u, description.findMatchingUsageType(5, found, status, 100));
    EXPECT_EQ(77u, found);
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, FindByClassNameIsExactAndTheEmptyNameFindsAnItemWithoutReportable)
{
    description.addHeader(1, status);
    tStatus2 failed;
    description.addReportItem(2, tCloneFailingReportable(), failed);
    description.addReportItem(3, tStringProxyReportable(status), status);
    // The items are a title at 0, one without reportable at 1 and a proxy at 2. A wrong letter
    // case or a missing last letter finds nothing, and the index then keeps its 99.
    struct tCase {
        const char* name;
        u32 result;
        u32 index;
    } cases[] = {
        {"nTALVEN100::tStringProxyReportable", 1, 2}, {"nTALVEN100::tTitleReportable", 1, 0}, {"", 1, 1},
        {"ntalven100::tTitleReportable", 0, 99},      {"nTALVEN100::tTitleReportabl", 0, 99},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        u32 found = 99;
        EXPECT_EQ(c.result, description.findMatchingReportable(tString(c.name), found, status, 0));
        EXPECT_EQ(c.index, found);
    }
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, FindByClassNeedsAHandleThatNamesTheClass)
{
    description.addHeader(1, status);
    description.addNewline(status);
    i32 code = 0;
    u32 found = 99;
    EXPECT_EQ(1u, description.findMatchingReportable(tWhiteSpaceReportable::staticGetClass(code), found, status, 0));
    EXPECT_EQ(1u, found);
    found = 99;
    // A default tClass names no class and matches no item; in the next search the start equals the
    // item count.
    EXPECT_EQ(0u, description.findMatchingReportable(tClass(), found, status, 0));
    EXPECT_EQ(0u, description.findMatchingReportable(tWhiteSpaceReportable::staticGetClass(code), found, status, 2));
    EXPECT_EQ(99u, found);

    // Both searches would match the header at 0, so the zero results come from the error on entry.
    tStatus2 failed;
    failed.setCode(-1, "test", __FILE__, __LINE__);
    EXPECT_EQ(0u, description.findMatchingReportable(tTitleReportable::staticGetClass(code), found, failed, 0));
    EXPECT_EQ(0u, description.findMatchingUsageType(1, found, failed, 0));
    EXPECT_EQ(99u, found);
    EXPECT_EQ(-1, failed.getCode());
}

// ---------------------------------------------------------------------------
// Equality and clone

TEST_F(Description, EqualityComparesItemsInOrder)
{
    addNumbers(description, {1, 2}, status);
    tStatus2Description same(status), reversed(status), otherValue(status), shorter(status);
    addNumbers(same, {1, 2}, status);
    addNumbers(reversed, {2, 1}, status);
    addNumbers(shorter, {1}, status);
    otherValue.addReportItem(1, tNumberReportable(1), status);
    // Same usage types as the description, so the number 3 in place of 2 alone makes the
    // difference.
    otherValue.addReportItem(2, tNumberReportable(3), status);
    EXPECT_TRUE(description == same);
    EXPECT_FALSE(description == reversed);
    EXPECT_FALSE(description == otherValue);
    EXPECT_FALSE(description == shorter);
    EXPECT_TRUE(tStatus2Description() == tStatus2Description());
    EXPECT_EQ(0, status.getCode());
}

TEST_F(Description, ItemsWithoutReportableAreEqualOnlyToItemsWithoutReportable)
{
    tStatus2 failed, alsoFailed;
    description.addReportItem(1, tCloneFailingReportable(), failed);
    tStatus2Description alsoWithout(status), with(status);
    alsoWithout.addReportItem(1, tCloneFailingReportable(), alsoFailed);
    addNumbers(with, {1}, status);
    EXPECT_TRUE(description == alsoWithout);
    // Both items have usage type 1. They are compared from both sides, since the missing
    // reportable can be on the left or on the right.
    EXPECT_FALSE(description == with);
    EXPECT_FALSE(with == description);
}

TEST_F(Description, CloneIsEqualSharesNoReportableAndLivesInTheHeap)
{
    addNumbers(description, {1, 2}, status);
    description.addHeader(3, status);
    const u32 allocations = heapAllocations();
    i32 code = 0;
    nQZORB100::iCloneable* copy = description.clone(code);
    ASSERT_EQ(0, code);
    const auto* cloned = checkedCast<tStatus2Description>(copy, code);
    ASSERT_NE(nullptr, cloned);
    // The count goes up by one for a clone of three items, and the deletion at the end has to
    // bring it back, so the copy must be freed into the heap it came from.
    EXPECT_EQ(allocations + 1, heapAllocations());
    EXPECT_TRUE(description == *cloned);
    // Equal items at different addresses: each reportable, the header's title included, is a
    // clone.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_NE(description.getReportablePtrAtIndex(i, status), cloned->getReportablePtrAtIndex(i, status));
    EXPECT_EQ(render(description, translator, status), render(*cloned, translator, status));
    deleteThroughClass(copy, code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(allocations, heapAllocations());
}

TEST_F(Description, CloneWithAnErrorOnEntryMakesNothing)
{
    const u32 allocations = heapAllocations();
    i32 code = -9;
    EXPECT_EQ(nullptr, description.clone(code));
    EXPECT_EQ(-9, code);
    EXPECT_EQ(allocations, heapAllocations());
}

TEST(DescriptionWithoutImplementation, EveryOperationReportsTheMissingImplementation)
{
    tBrokenDescription broken;
    EXPECT_EQ(kStatusOutOfMemory, broken.status.getCode());
    tStatus2Description& d = *broken.description;
    // Without an implementation even the comparison with itself is false.
    EXPECT_FALSE(d == d);
    EXPECT_FALSE(d == tStatus2Description());

    tMarkerTranslator translator;
    // The lambdas capture nothing and so convert to function pointers; what they need comes in as
    // arguments. A query gives its default, 0, -1 or null, along with the error.
    struct tCase {
        const char* operation;
        void (*run)(tStatus2Description&, const iReportableTranslator&, tStatus2&);
    } cases[] = {
        {"add", [](tStatus2Description& x, const iReportableTranslator&,
                   tStatus2& s) { x.addReportItem(1, tTitleReportable(), s); }},
        {"header", [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) { x.addHeader(1, s); }},
        {"newline", [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) { x.addNewline(s); }},
        {"count", [](tStatus2Description& x, const iReportableTranslator&,
                     tStatus2& s) { EXPECT_EQ(0u, x.getNumberOfReportItems(s)); }},
        {"usage", [](tStatus2Description& x, const iReportableTranslator&,
                     tStatus2& s) { EXPECT_EQ(-1, x.getUsageTypeAtIndex(0, s)); }},
        {"pointer", [](tStatus2Description& x, const iReportableTranslator&,
                       tStatus2& s) { EXPECT_EQ(nullptr, x.getReportablePtrAtIndex(0, s)); }},
        {"find",
         [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) {
             u32 f = 0;
             EXPECT_EQ(0u, x.findMatchingUsageType(1, f, s, 0));
         }},
        {"find name",
         [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) {
             u32 f = 0;
             EXPECT_EQ(0u, x.findMatchingReportable(tString(""), f, s, 0));
         }},
        {"insert", [](tStatus2Description& x, const iReportableTranslator&,
                      tStatus2& s) { x.insertReportItemAtIndex(0, 1, tTitleReportable(), s); }},
        {"remove",
         [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) { x.removeReportItemAtIndex(0, s); }},
        {"empty", [](tStatus2Description& x, const iReportableTranslator&, tStatus2& s) { x.makeEmpty(s); }},
        {"report",
         [](tStatus2Description& x, const iReportableTranslator& t, tStatus2& s) {
             tWideString r;
             x.generateReport(t, r, s);
             EXPECT_TRUE(r.empty());
         }},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.operation);
        tStatus2 status;
        c.run(d, translator, status);
        EXPECT_EQ(kStatusNoImplementation, status.getCode());
    }
    // The missing implementation is noticed before the translator is asked anything.
    EXPECT_EQ(0, translator.calls);

    i32 code = 0;
    EXPECT_EQ(nullptr, d.clone(code));
    EXPECT_EQ(kStatusNoImplementation, code);
    code = 0;
    tMemoryObjectWriter writer;
    d.writeExternal(writer, code);
    EXPECT_EQ(kStatusNoImplementation, code);
    EXPECT_EQ(0u, writer.getSize());
    code = 0;
    // A read from this empty stream would end with kOrbStatusEndOfData. The code for lack of
    // memory shows that the missing implementation decides first, and that a read reports it
    // differently from clone and write.
    tMemoryObjectReader reader(nullptr, 0);
    d.readExternal(reader, code);
    EXPECT_EQ(kStatusOutOfMemory, code);
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(Description, WritesCountAndForEachItemUsageTypePresenceAndReportable)
{
    addNumbers(description, {6}, status);
    tStatus2 failed;
    description.addReportItem(8, tCloneFailingReportable(), failed);
    const std::vector<nQZORB100::tByte> bytes = written(description);

    tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    // The 9 would stay if the flag were not read, so the final 0 is known to come from the stream.
    u32 count = 0, firstPresent = 0, secondPresent = 9;
    i32 firstUsage = 0, secondUsage = 0;
    reader.readU32(count, code);
    reader.readI32(firstUsage, code);
    reader.readU32(firstPresent, code);
    // readObject makes a new object that the test has to delete, below through its class.
    nQZORB100::tObject* object = reader.readObject(code);
    reader.readI32(secondUsage, code);
    reader.readU32(secondPresent, code);
    EXPECT_EQ(0, code);
    // Nothing follows the 0 flag of the second item, so an absent reportable takes no further
    // data.
    EXPECT_EQ(0u, reader.getRemainingSize());
    EXPECT_EQ(2u, count);
    EXPECT_EQ(6, firstUsage);
    EXPECT_EQ(1u, firstPresent);
    const auto* number = checkedCast<tNumberReportable>(object, code);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(6, number->number);
    deleteThroughClass(object, code);
    EXPECT_EQ(8, secondUsage);
    EXPECT_EQ(0u, secondPresent);
}

TEST_F(Description, ReadsBackWhatWasWrittenInPlaceOfItsItems)
{
    addNumbers(description, {1, 2}, status);
    description.addHeader(3, status);
    description.addReportItem(4, tStringProxyReportable(5, "talvenpTest::tCountingConverter", status), status);
    description.addNewline(status);
    const std::vector<nQZORB100::tByte> bytes = written(description);

    tStatus2Description read(status);
    // This item has to disappear: a read replaces the list and does not append to it.
    addNumbers(read, {9}, status);
    tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    EXPECT_TRUE(read == description);
    EXPECT_EQ(render(description, translator, status), render(read, translator, status));
}

TEST_F(Description, ANestedReportableTheBrokerCannotGiveLeavesItsItemEmptyAndReadingGoesOn)
{
    addNumbers(description, {1}, status);
    // The item writes normally and fails while being read: its number is consumed first, then the
    // error is set. The reader gives no object for it, the code stays 0 and the third item is
    // still found in its place.
    description.addReportItem(2, tReadFailingReportable(), status);
    addNumbers(description, {3}, status);
    const std::vector<nQZORB100::tByte> bytes = written(description);

    tStatus2Description read(status);
    tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(std::vector<i32>({1, -1, 3}), numbers(read));
    EXPECT_EQ(2, read.getUsageTypeAtIndex(1, status));
}

TEST_F(Description, AReadFailingAtTheThirdOfFiveItemsLeavesTwo)
{
    addNumbers(description, {1, 2, 3, 4, 5}, status);
    std::vector<nQZORB100::tByte> bytes = written(description);
    // Cut the stream inside the third item: count, then two items of 3 values.
    tMemoryObjectReader measure(bytes.data(), bytes.size());
    i32 code = 0;
    u32 count = 0;
    measure.readU32(count, code);
    // Walks the layout of an item: usage type, presence flag, object. The objects are made just to
    // get past them and are deleted at once.
    for (int item = 0; item < 2; ++item) {
        i32 usage = 0;
        u32 present = 0;
        measure.readI32(usage, code);
        measure.readU32(present, code);
        deleteThroughClass(measure.readObject(code), code);
    }
    ASSERT_EQ(0, code);
    // Three bytes are too few for the usage type of the third item, so the read ends there and the
    // two finished items stay.
    bytes.resize(measure.getPosition() + 3);

    tStatus2Description read(status);
    tMemoryObjectReader reader(bytes.data(), bytes.size());
    read.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusEndOfData, code);
    EXPECT_EQ(std::vector<i32>({1, 2}), numbers(read));
}

TEST_F(Description, ANestedObjectThatIsNoReportableEndsTheReadAtItsItem)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    const tNumberReportable number(1);
    const nQZORB100::tGUID guid;
    writer.writeU32(3, code);
    writer.writeI32(1, code);
    writer.writeU32(1, code);
    writer.writeObject(&number, code);
    writer.writeI32(2, code);
    writer.writeU32(1, code);
    // A tGUID is an object the broker can read but no reportable, so the read gets as far as this
    // item's class before it fails.
    writer.writeObject(&guid, code);
    writer.writeI32(3, code);
    writer.writeU32(0, code);
    ASSERT_EQ(0, code);

    // The counter starts after the writer is filled and is checked after the description is gone,
    // so the delta of 0 covers the rejected GUID object as well.
    talvenpTest::tLiveBlockCounter blocks;
    {
        tStatus2Description read(status);
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        read.readExternal(reader, code);
        EXPECT_EQ(kStatusWrongClass, code);
        EXPECT_EQ(std::vector<i32>({1}), numbers(read));
    }
    EXPECT_EQ(0, blocks.delta());
}

TEST_F(Description, AFailedCountLeavesTheItemsAsTheyWere)
{
    addNumbers(description, {1, 2}, status);
    // A failure before the count is accepted leaves the old items, whereas one inside an item, as
    // in the tests above, leaves the items read so far.
    struct tCase {
        const char* what;
        i32 expected;
        void (*stream)(tMemoryObjectWriter&, i32&);
    } cases[] = {
        {"no data", nQZORB100::kOrbStatusEndOfData, [](tMemoryObjectWriter&, i32&) {}},
        {"wrong type", nQZORB100::kOrbStatusTypeMismatch, [](tMemoryObjectWriter& w, i32& c) { w.writeI32(1, c); }},
        {"count beyond the data", nQZORB100::kOrbStatusCountExceedsData,
         [](tMemoryObjectWriter& w, i32& c) {
             // 2147483647 items are announced and one value follows, so the count can be refused
             // without trying to read the items.
             w.writeU32(0x7fffffffu, c);
             w.writeI32(1, c);
         }},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        tMemoryObjectWriter writer;
        i32 code = 0;
        c.stream(writer, code);
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        description.readExternal(reader, code);
        EXPECT_EQ(c.expected, code);
        EXPECT_EQ(std::vector<i32>({1, 2}), numbers(description));
    }
    // The code a reader sets is handed on unchanged, not turned into one of the stream codes.
    tStoppingReader stopping;
    i32 code = 0;
    description.readExternal(stopping, code);
    EXPECT_EQ(kStatusReaderStop, code);
    EXPECT_EQ(std::vector<i32>({1, 2}), numbers(description));
}

TEST_F(Description, NothingIsWrittenWithAnErrorOnEntry)
{
    addNumbers(description, {1}, status);
    tMemoryObjectWriter writer;
    i32 code = -4;
    description.writeExternal(writer, code);
    EXPECT_EQ(0u, writer.getSize());
    EXPECT_EQ(-4, code);
}

// ---------------------------------------------------------------------------
// A description carried by a status

TEST_F(Description, AStatusCarriesADescriptionThroughItsStreamRoundTrip)
{
    description.addHeader(1, status);
    addNumbers(description, {2, 3}, status);
    description.addReportItem(4, tStringProxyReportable(7, "", status), status);
    const std::string expected = render(description, translator, status);

    tStatus2 failure;
    failure.setCode(-77, "test", __FILE__, __LINE__);
    ASSERT_EQ(1u, failure.setDescription(description));

    tMemoryObjectWriter writer;
    i32 code = 0;
    failure.writeExternal(writer, code);
    ASSERT_EQ(0, code);
    // The fresh status has neither code nor description, so whatever is found below came through
    // the stream.
    tStatus2 read;
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(-77, read.getCode());
    ASSERT_NE(nullptr, read.getImplementation());
    // getDescription gives a general type, so the cast is needed and also proves that the class
    // itself survived the stream.
    const auto* carried = checkedCast<tStatus2Description>(read.getImplementation()->getDescription(), code);
    ASSERT_NE(nullptr, carried);
    EXPECT_TRUE(*carried == description);
    EXPECT_EQ(expected, render(*carried, translator, status));
    EXPECT_EQ(0, status.getCode());
}
