/*
 * Checks the run-time class pattern of the test classes: finding a tClass by name, creating and
 * deleting objects through it, casting by class ID and cloning. The calls tried with an error on
 * entry share one rule: a negative status stops the work and is kept, while 0 or a positive
 * warning lets it proceed. Allocation failures come from tMemFaultInjection, whose state is
 * global, so its live-block counts are compared with a value taken before the work.
 */
#include <gtest/gtest.h>
#include <qzpal/memory.h>

#include "patternTestClasses.h"

using namespace talvenpTest;
using nQZORB100::tClass;
using nQZORB100::tObject;

namespace {

// Returns the address untyped so that the tests can compare it with a static_cast of the same
// object; with several bases, a base part may lie at another address than the whole.
template <class T>
const void* castTo(const tObject& object)
{
    return object.___CPPKRLDynamicCast(&T::___classID);
}

}  // namespace

TEST(ClassPattern, InterfacesRefuseToMakeOrDeleteObjects)
{
    const char* names[] = {"nTALVEN100::iStatus2Description", "test::iTestReportable", "test::iTestExtension"};
    for (const char* name : names) {
        for (i32 entry : {0, 6, -2}) {
            i32 status = 0;
            const tClass abstract = tClass::forName(name, status);
            ASSERT_FALSE(abstract.isNull()) << name;
            // Set only after the lookup so that it acts on newInstance alone. Of the three
            // entries, 0 and 6 become kStatusAbstractClass, while -2 stays.
            status = entry;
            EXPECT_EQ(nullptr, abstract.newInstance(status)) << name;
            EXPECT_EQ(entry < 0 ? entry : kStatusAbstractClass, status) << name;
        }
    }
    tTestTitle title;
    i32 status = 0;
    // title is an automatic object, so the deleter must refuse: it reports the code and must not
    // destroy title, which ends with its scope.
    iTestReportable::___classDeleter(&title, status);
    EXPECT_EQ(kStatusAbstractClass, status);
}

TEST(ClassPattern, CastsRunUpTheChainOfBases)
{
    const tTestTitle title;
    const tObject& object = title;
    EXPECT_EQ(&title, castTo<tTestTitle>(object));
    EXPECT_EQ(static_cast<const iTestReportable*>(&title), castTo<iTestReportable>(object));
    EXPECT_EQ(static_cast<const nQZORB100::iCloneableExternalizable*>(&title),
              castTo<nQZORB100::iCloneableExternalizable>(object));
    EXPECT_EQ(static_cast<const nQZORB100::iCloneable*>(&title), castTo<nQZORB100::iCloneable>(object));
    EXPECT_EQ(static_cast<const nQZORB100::iExternalizable*>(&title), castTo<nQZORB100::iExternalizable>(object));
    EXPECT_EQ(&object, castTo<tObject>(object));
    // Foreign classes, including a sibling and a template's other instantiation.
    EXPECT_EQ(nullptr, castTo<tTestDescription>(object));
    EXPECT_EQ(nullptr, castTo<iStatus2Description>(object));
    EXPECT_EQ(nullptr, castTo<tTestValues<i32>>(object));
    EXPECT_EQ(nullptr, castTo<iTestExtension>(object));

    const tTestValues<f64> values;
    EXPECT_EQ(nullptr, castTo<tTestValues<i32>>(values));
    EXPECT_EQ(&values, castTo<tTestValues<f64>>(values));

    // With two pattern bases both are answered, whichever part is asked.
    tTestTranslator translator;
    // other refers to one base part only. Casting from it to iTestExtension is a sideways step,
    // which works because the complete object answers the cast and not the part it was asked
    // through.
    const iTestOtherExtension& other = translator;
    EXPECT_EQ(static_cast<const iTestExtension*>(&translator), castTo<iTestExtension>(other));
    EXPECT_EQ(&other, castTo<iTestOtherExtension>(static_cast<const iTestExtension&>(translator)));
    EXPECT_EQ(&translator, castTo<tTestTranslator>(other));
    EXPECT_EQ(nullptr, castTo<iTestReportable>(other));
    EXPECT_EQ(nullptr, tTestTitle::___CPPKRLCast(static_cast<tTestTitle*>(nullptr), &tTestTitle::___classID));
}

TEST(ClassPattern, GetClassRecordsTheClassOfAConstructedObject)
{
    tTestTitle unset;
    // An error on entry gives a null class and records nothing, as the next check shows through
    // getTObjectClass, which reads the record without filling it.
    i32 status = -1;
    EXPECT_TRUE(unset.getClass(status).isNull());
    status = 0;
    EXPECT_TRUE(unset.getTObjectClass(status).isNull());  // nothing was recorded

    const tClass own = tTestTitle::staticGetClass(status);
    EXPECT_EQ(own, unset.getClass(status));
    EXPECT_EQ(own, unset.getTObjectClass(status));
    EXPECT_EQ(0, status);
    EXPECT_STREQ("test::tTestTitle", own.getNameText());
    EXPECT_EQ(nullptr, own.getLibrary());

    // Through a base part the answer is the complete object's class.
    const iTestReportable& base = unset;
    EXPECT_EQ(own, base.getClass(status));
}

TEST(ClassPattern, CheckedCastSetsWrongClassOnlyOverSuccessOrWarning)
{
    tTestTitle title;
    struct tCase {
        tObject* object;
        i32 entry;
        bool found;
        i32 expected;
    };
    // The columns are the object, the status on entry, whether the cast succeeds, and the status
    // afterwards. With -3 even the fitting title gives null; a warning of 5 survives a successful
    // cast but gives way to kStatusWrongClass after a failed one.
    const tCase cases[] = {{nullptr, 0, false, kStatusWrongClass},
                           {nullptr, 5, false, kStatusWrongClass},
                           {nullptr, -3, false, -3},
                           {&title, 0, true, 0},
                           {&title, 5, true, 5},
                           {&title, -3, false, -3}};
    for (const auto& c : cases) {
        i32 status = c.entry;
        iTestReportable* result = checkedCast<iTestReportable>(c.object, status);
        EXPECT_EQ(c.found ? static_cast<iTestReportable*>(&title) : nullptr, result);
        EXPECT_EQ(c.expected, status);
    }
    i32 status = 0;
    EXPECT_EQ(nullptr, checkedCast<tTestDescription>(static_cast<const tObject*>(&title), status));
    EXPECT_EQ(kStatusWrongClass, status);
    status = 0;
    EXPECT_EQ(nullptr, checkedCast<tTestTitle>(nullptr, status));
    EXPECT_EQ(kStatusWrongClass, status);
}

TEST(ClassPattern, NewInstanceOfTheWrongClassIsHandedBack)
{
    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    i32 status = 0;
    const tClass values = tClass::forName("test::tTestValues<i32>", status);
    // An object of tTestValues<i32> is created before the cast can fail, so newInstanceOf has to
    // delete it itself; the unchanged live count shows that nothing is left behind.
    EXPECT_EQ(nullptr, newInstanceOf<tTestTitle>(values, status));
    EXPECT_EQ(kStatusWrongClass, status);
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());

    status = -7;
    EXPECT_EQ(nullptr, newInstanceOf<tTestTitle>(tTestTitle::staticGetClass(status), status));
    EXPECT_EQ(-7, status);

    status = 0;
    tTestTitle* title = newInstanceOf<tTestTitle>(tTestTitle::staticGetClass(status), status);
    ASSERT_NE(nullptr, title);
    EXPECT_EQ(liveBefore + 1, tMemFaultInjection::liveBlocks());
    deleteThroughClass(title, status);
    deleteThroughClass(nullptr, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());
}

TEST(ClassPattern, TemplateInstantiationsAreClassesOfTheirOwn)
{
    i32 status = 0;
    const tClass ints = tClass::forName("test::tTestValues<i32>", status);
    const tClass doubles = tClass::forName("test::tTestValues<f64>", status);
    ASSERT_EQ(0, status);
    // Both come from one template, yet a shared class would let a cast from one to the other
    // succeed with the wrong element type.
    EXPECT_NE(ints, doubles);
    EXPECT_EQ(ints, tTestValues<i32>::staticGetClass(status));
    auto* made = newInstanceOf<tTestValues<f64>>(doubles, status);
    ASSERT_NE(nullptr, made);
    EXPECT_STREQ("test::tTestValues<f64>", made->getClass(status).getNameText());
    deleteThroughClass(made, status);
    EXPECT_EQ(0, status);
}

TEST(ClassPattern, CloneCopiesStateAndSurvivesEveryAllocationFailure)
{
    tTestValues<i32> source;
    for (i32 v : {3, 1, 4, 1, 5}) source.values.push_back(v);
    i32 status = 0;
    // Done before the baseline is taken, so that anything the class lookup allocates is not
    // counted against clone.
    source.getClass(status);

    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    bool completed = false;
    // Fails the first allocation of clone, then the second, and so on. If clone makes k
    // allocations, rounds 1 to k fail and round k + 1 meets no failure, which ends the loop; the
    // limit of 100 stops a clone that never gets that far.
    for (u64 n = 1; !completed && n < 100; ++n) {
        status = 0;
        tMemFaultInjection::failNth(n);
        nQZORB100::iCloneable* clone = source.clone(status);
        completed = tMemFaultInjection::injectedFailures() == 0;
        tMemFaultInjection::reset();
        if (!completed) {
            EXPECT_EQ(nullptr, clone) << n;
            EXPECT_EQ(kStatusOutOfMemory, status) << n;
            // A clone broken off at any point must release what it had already obtained.
            EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks()) << n;
            continue;
        }
        ASSERT_NE(nullptr, clone);
        auto* copy = checkedCast<tTestValues<i32>>(clone, status);
        ASSERT_NE(nullptr, copy);
        EXPECT_NE(&source, copy);
        EXPECT_TRUE(copy->values == source.values);
        EXPECT_EQ(source.getClass(status), copy->getClass(status));
        deleteThroughClass(copy, status);
        EXPECT_EQ(0, status);
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());

    status = -1;
    EXPECT_EQ(nullptr, source.clone(status));
    EXPECT_EQ(-1, status);
}

TEST(ClassPattern, HeapClassesAreMadeInTheStatusDescriptionHeap)
{
    tOwnLibraryHeap own(1024);
    i32 status = 0;
    const tClass descriptions = tClass::forName("test::tTestDescription", status);
    auto* description = newInstanceOf<tTestDescription>(descriptions, status);
    ASSERT_NE(nullptr, description);
    // newInstance and clone both use the class's own operator new, so the counter stands at 1 here
    // and at 2 after the clone.
    EXPECT_EQ(1u, own.heap().getAllocations());
    description->code = 42;

    nQZORB100::iCloneable* clone = description->clone(status);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(2u, own.heap().getAllocations());
    EXPECT_EQ(42, checkedCast<tTestDescription>(clone, status)->code);
    deleteThroughClass(clone, status);
    deleteThroughClass(description, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, own.heap().getAllocations());
    EXPECT_EQ(128u, own.heap().getFreeBlocks());

    // A full heap: the factory answers -50352.
    void* all = own.heap().allocateMemoryBlock(1016, status);
    ASSERT_NE(nullptr, all);
    // The 1016-byte block leaves at most 8 of the 1024 bytes, too few for a tTestDescription.
    EXPECT_EQ(nullptr, descriptions.newInstance(status));
    EXPECT_EQ(kStatusOutOfMemory, status);
    // newInstance has left an error in status; it is cleared so that the release does not start
    // with it.
    status = 0;
    own.heap().releaseMemoryBlock(all, status);
}
