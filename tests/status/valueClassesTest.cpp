// What all fifteen value classes share: registration, equivalence only within
// a class, their place in a description and its stream, and surviving every
// allocation failing in turn.
#include <gtest/gtest.h>

#include "support/allocationSweep.h"
#include "support/englishTranslator.h"
#include "valueFixtures.h"

using namespace talvenpTest;
using nQZORB100::tClass;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

// Looks each class up by name, compares it with the sample's own class, then makes an object
// through it. The lookup and the object's creation, cast and deletion share one code, while
// construction and comparison report into the status checked after the loop.
TEST(ValueClasses, EveryClassIsFoundByItsExactNameAndMakesEmptyObjects)
{
    tStatus2 status;
    for (const tClassCase& c : oneOfEveryValueClass(status)) {
        SCOPED_TRACE(c.name);
        i32 code = 0;
        const tClass found = tClass::forName(c.name.c_str(), code);
        ASSERT_EQ(0, code);
        EXPECT_TRUE(found == c.reportable->getClass(code));
        EXPECT_EQ(c.name, found.getNameText());

        // The factory's object is of the class and holds nothing equal to the sample.
        nQZORB100::tObject* made = found.newInstance(code);
        const auto* reportable = checkedCast<iVariantReportable>(made, code);
        ASSERT_NE(nullptr, reportable);
        EXPECT_TRUE(reportable->getClass(code) == found);
        EXPECT_EQ(0u, reportable->isEquivalent(*c.reportable, status));
        // The object is given back to the class that made it, and the code checked next also
        // covers the creation and the cast.
        found.deleteInstance(made, code);
        EXPECT_EQ(0, code);
    }
    EXPECT_EQ(0, status.getCode());

    // Names are exact: letter case and spacing count.
    for (const char* wrong :
         {"nTALVEN100::tIntrinsicTypeReportable<I32>", "nTALVEN100::tIntrinsicTypeReportable<long>",
          "nTALVEN100::tBoundedRangeReportable< i32 >", "nTALVEN100::tguidReportable", "tSSTimeAbsoluteReportable"}) {
        // A fresh code for each name means the class-not-found result must come from this very
        // lookup.
        i32 code = 0;
        EXPECT_TRUE(tClass::forName(wrong, code).isNull()) << wrong;
        EXPECT_EQ(nQZORB100::kOrbStatusClassNotFound, code);
    }
}

TEST(ValueClasses, AReportableIsEquivalentOnlyToOneOfItsOwnClass)
{
    // The samples hold the same small numbers wherever they can, so that only
    // the class tells most of them apart.
    tStatus2 status;
    // Two separately built sets make even the matching pairs distinct objects, so a comparison by
    // address could not pass.
    const std::vector<tClassCase> left = oneOfEveryValueClass(status);
    const std::vector<tClassCase> right = oneOfEveryValueClass(status);
    // Every ordered pair is tried, so a comparison that works in one direction only is caught.
    // Pair (2, 2) must give 1, while (2, 3) and (3, 2) must both give 0.
    for (std::size_t i = 0; i < left.size(); ++i)
        for (std::size_t j = 0; j < right.size(); ++j)
            EXPECT_EQ(i == j ? 1u : 0u, left[i].reportable->isEquivalent(*right[j].reportable, status))
                << left[i].name << " / " << right[j].name;
    // A mismatch of classes is an answer and not an error, so the status must still be zero after
    // all the pairs.
    EXPECT_EQ(0, status.getCode());
}

TEST(ValueClasses, ADescriptionWithOneItemOfEveryClassRoundTripsThroughAStream)
{
    tStatus2 status;
    tStatus2Description description(status);
    // Items get the usage types 100 to 114 in sample order, so no two share one.
    i32 usageType = 100;
    for (const tClassCase& c : oneOfEveryValueClass(status))
        description.addReportItem(usageType++, *c.reportable, status);
    ASSERT_EQ(0, status.getCode());
    ASSERT_EQ(15u, description.getNumberOfReportItems(status));

    tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeObject(&description, code);
    ASSERT_EQ(0, code);
    // The reader uses the writer's buffer directly, so the writer has to stay alive and unchanged
    // while reading.
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    nQZORB100::tObject* object = reader.readObject(code);
    ASSERT_EQ(0, code);
    const auto* read = checkedCast<tStatus2Description>(object, code);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(*read == description);
    // Nothing may be left over: a reader that stopped early could still yield an equal object.
    EXPECT_EQ(0u, reader.getRemainingSize());

    // Each item comes back as its own class.
    const std::vector<tClassCase> cases = oneOfEveryValueClass(status);
    for (u32 index = 0; index < cases.size(); ++index) {
        tString className;
        read->getReportableClassNameAtIndex(index, className, status);
        EXPECT_TRUE(className == cases[index].name.c_str()) << cases[index].name;
    }

    // Both render the same report.
    tValueTranslator translator;
    translator.offerI64 = translator.offerTime = true;
    tWideString original, copy;
    description.generateReport(translator, original, status);
    read->generateReport(translator, copy, status);
    EXPECT_TRUE(original == copy);
    EXPECT_EQ(0, status.getCode());
    // The test owns the object that the reader made. It goes last because read points into it.
    deleteThroughClass(object, code);
}

TEST(ValueClasses, ADescriptionOfValuesReadsAsEnglish)
{
    talvenpTest::tEnglishTranslator english;
    english.setUsageTypeLabel(1, u"Attempts");
    english.setUsageTypeLabel(2, u"Allowed sizes");
    english.setUsageTypeLabel(3, u"Mode");
    // These names belong to property 7 and its values 1 and 2, which the third item below reports
    // as a list.
    english.setEnumValueName(7, 1, u"read only");
    english.setEnumValueName(7, 2, u"shared");
    tStatus2 status;
    tStatus2Description description(status);
    description.addReportItem(1, tIntrinsicTypeReportable<u32>(3u, status), status);
    description.addReportItem(2, tBoundedRangeReportable<i64>(1, 4096, status), status);
    description.addReportItem(3, tEnumPropertyReportable(7, listOf<i32>({1, 2}), status), status);
    tWideString report;
    description.generateReport(english, report, status);
    EXPECT_EQ(0, status.getCode());
    // Items are joined by line breaks with none after the last. The range 1 and 4096 reads "1 to
    // 4096", and the two values of property 7 become their names, separated by a comma.
    EXPECT_EQ("Attempts: 3\nAllowed sizes: 1 to 4096\nMode: read only, shared", narrow(report));
}

// Each class built, rendered, cloned, compared, written and read with each
// allocation of the platform layer failing in turn: every run ends in success
// or -50352, a failure injected is always reported, and nothing leaks.
TEST(ValueClasses, EveryAllocationFailingInTurnIsSurvivedAndReported)
{
    tValueTranslator translator;
    translator.offerEmpty = translator.offerI64 = translator.offerTime = true;
    tStatus2 unused;
    // The samples are built before any sweep starts, so they are complete; inside a sweep only
    // their build functions are used to make new objects.
    const std::vector<tClassCase> samples = oneOfEveryValueClass(unused);

    for (const tClassCase& sample : samples) {
        SCOPED_TRACE(sample.name);
        i32 lookup = 0;
        // The class is looked up outside the sweep, so a failed lookup cannot be mistaken for a
        // failure of the steps being tested.
        const tClass sampleClass = tClass::forName(sample.name.c_str(), lookup);
        ASSERT_EQ(0, lookup);
        bool sawFailure = false;
        const std::uint64_t sites = talvenpTest::sweepAllocationFailures([&](std::uint64_t k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            // The counter starts before the inner block and is read after it, when the objects
            // local to that block are gone. Whatever still counts then is a leak.
            const talvenpTest::tLiveBlockCounter blocks;
            i32 failure = 0;
            {
                tStatus2 built;
                const std::unique_ptr<iVariantReportable> reportable = sample.build(built);
                // From here on failure keeps the first error: each later step runs only while it
                // is zero. If the clone fails, for example, writing and reading are skipped and
                // the clone's code is what gets checked.
                failure = built.getCode();
                i32 code = 0;
                if (failure == 0) {
                    tStatus2 status;
                    tWideString report;
                    reportable->generateReport(translator, report, status);
                    failure = status.getCode();
                }
                nQZORB100::iCloneable* cloned = nullptr;
                if (failure == 0) {
                    code = 0;
                    cloned = reportable->clone(code);
                    failure = code;
                }
                if (failure == 0) {
                    tStatus2 status;
                    EXPECT_EQ(1u, reportable->isEquivalent(*checkedCast<iVariantReportable>(cloned, code), status));
                    failure = status.getCode();
                }
                // Declared outside the steps because one fills it and the next reads from it.
                tMemoryObjectWriter writer;
                if (failure == 0) {
                    code = 0;
                    reportable->writeExternal(writer, code);
                    failure = code;
                }
                if (failure == 0) {
                    code = 0;
                    nQZORB100::tObject* fresh = sampleClass.newInstance(code);
                    // Under injection the class may return no object; then code alone carries the
                    // outcome.
                    if (fresh != nullptr) {
                        tMemoryObjectReader reader(writer.getData(), writer.getSize());
                        checkedCast<iVariantReportable>(fresh, code)->readExternal(reader, code);
                        tStatus2 status;
                        // Only a complete read can be compared, since a failed one may leave the
                        // object partly filled.
                        if (code == 0) {
                            EXPECT_EQ(1u,
                                      reportable->isEquivalent(*checkedCast<iVariantReportable>(fresh, code), status));
                        }
                        // Deletion has its own code, so it cannot overwrite the read's result
                        // before that is stored in failure.
                        i32 deleteCode = 0;
                        sampleClass.deleteInstance(fresh, deleteCode);
                    }
                    failure = code;
                }
                i32 deleteCode = 0;
                // This also runs with a null pointer when the clone failed or was never reached,
                // and zero is expected then too.
                deleteThroughClass(cloned, deleteCode);
                EXPECT_EQ(0, deleteCode);
            }
            EXPECT_TRUE(failure == 0 || failure == kStatusOutOfMemory) << failure;
            // An injected failure must surface as out of memory, even if the step it hit could
            // have carried on without the memory.
            if (tMemFaultInjection::injectedFailures() > 0) {
                EXPECT_EQ(kStatusOutOfMemory, failure);
            }
            sawFailure = sawFailure || failure != 0;
            EXPECT_EQ(0, blocks.delta());
        });
        // These two guard the sweep itself: without enough allocation sites, or without one
        // failing run, the checks above would pass while proving nothing.
        EXPECT_GT(sites, 3u);
        EXPECT_TRUE(sawFailure);
    }
}

TEST(ValueClasses, ConstructorsReportEveryListThatCannotGetMemory)
{
    // The lists are made before injection is switched on, so their own allocations cannot use up
    // the single failure.
    const tVector<i32> numbers = listOf<i32>({1, 2});
    const tVector<nQZORB100::tGUID> guids = listOf<nQZORB100::tGUID>({guidOf(1)});
    const tVector<tSSTimeAbsolute> times = listOf<tSSTimeAbsolute>({timeOf(1, 2, 3, 4)});
    // Each entry builds a temporary that is destroyed within the call, so its blocks should be
    // back before they are counted. List and single-value constructors are both covered.
    const std::function<void(tStatus2&)> builds[] = {
        [&](tStatus2& s) { tEnumPropertyReportable(1, numbers, s); },
        [&](tStatus2& s) { tEnumPropertyReportable(1, 2, s); },
        [&](tStatus2& s) { tPropertyIDReportable(numbers, s); },
        [&](tStatus2& s) { tPropertyIDReportable(2, s); },
        [&](tStatus2& s) { tGUIDReportable(guids, s); },
        [&](tStatus2& s) { tGUIDReportable(guids[0], s); },
        [&](tStatus2& s) { tSSTimeAbsoluteReportable(times, s); },
        [&](tStatus2& s) { tSSTimeAbsoluteReportable(times[0], s); },
        [&](tStatus2& s) { tIntrinsicTypeReportable<i32>(numbers, s); },
        [&](tStatus2& s) { tIntrinsicTypeReportable<tWideString>(wide("text"), s); },
    };
    for (std::size_t i = 0; i < std::size(builds); ++i) {
        const talvenpTest::tLiveBlockCounter blocks;
        tStatus2 status;
        // Only the first allocation after this call fails, and the status already exists by then.
        tMemFaultInjection::failNth(1);
        builds[i](status);
        // Injection ends before the checks, so nothing carries over into them or into the next
        // round.
        tMemFaultInjection::reset();
        EXPECT_EQ(kStatusOutOfMemory, status.getCode()) << i;
        // The status is still alive here, so blocks it held would count as well.
        EXPECT_EQ(0, blocks.delta()) << i;
    }
}
