// The intrinsic-type reportables, the same cases over each of the six types.
#include <gtest/gtest.h>

#include "support/allocationSweep.h"
#include "valueFixtures.h"
#include "valueSamples.h"

using namespace talvenpTest;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

// Fixture for the cases that run over all six types. tSample<T> supplies the values, their texts
// and their stream form, so the test bodies name no concrete type; they reach the members through
// this-> because the base class depends on the type parameter.
template <class T>
class IntrinsicType : public ::testing::Test {
protected:
    using tReportable = tIntrinsicTypeReportable<T>;

    // Without this offer i64 values would be rendered as their low 32 bits with another prefix,
    // and the expected texts would not match.
    IntrinsicType() { translator.offerI64 = true; }

    static std::vector<T> sample() { return tSample<T>::values(); }
    // n must not exceed the three sample values: resize would pad a longer list with default
    // values.
    static std::vector<T> first(std::size_t n)
    {
        std::vector<T> all = sample();
        all.resize(n);
        return all;
    }
    // "<^" and the texts of the values with "," between them.
    static std::string expected(const std::vector<T>& values)
    {
        // The separator goes before each value but the first, so one value a gives "<^a", three
        // give "<^a,b,c" and an empty list leaves "<^".
        std::string text = "<^";
        for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "," : "") + tSample<T>::text(values[i]);
        return text;
    }
    static bool holds(const tReportable& reportable, const std::vector<T>& values)
    {
        // A status of its own keeps the check independent of the fixture's, which may hold an
        // error when a test calls this.
        tStatus2 unused;
        return reportable.getValues(unused) == listOf(values);
    }

    tValueTranslator translator;
    tStatus2 status;
};

using tIntrinsicTypes = ::testing::Types<i32, u32, i64, u64, f64, tWideString>;
TYPED_TEST_SUITE(IntrinsicType, tIntrinsicTypes, tTypeNames);

}  // namespace

// ---------------------------------------------------------------------------
// Reports

TYPED_TEST(IntrinsicType, ValuesAreSeparatedAndNoSeparatorFollowsTheLast)
{
    for (std::size_t n : {1u, 2u, 3u}) {
        const typename TestFixture::tReportable reportable(listOf(this->first(n)), this->status);
        EXPECT_EQ(this->expected(this->first(n)), render(reportable, this->translator, this->status)) << n;
    }
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(IntrinsicType, AnEmptyListRendersThePrefixPartAndTheEmptyTextWhenOffered)
{
    const typename TestFixture::tReportable empty(this->status);
    EXPECT_EQ("<^", render(empty, this->translator, this->status));
    this->translator.offerEmpty = true;
    EXPECT_EQ("<^empty", render(empty, this->translator, this->status));
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(IntrinsicType, TheListStopsAtTheFirstErrorWithoutATrailingSeparator)
{
    const auto values = this->sample();
    const typename TestFixture::tReportable reportable(listOf(values), this->status);
    // The translator fails on the second value, yet that value's text is already in the report.
    // The list stops there, so neither a comma nor the third value follows.
    this->translator.failOnText = tSample<TypeParam>::text(values[1]);
    EXPECT_EQ(this->expected(this->first(2)), render(reportable, this->translator, this->status));
    EXPECT_EQ(kFixtureError, this->status.getCode());
}

TYPED_TEST(IntrinsicType, NothingIsRenderedWithAnErrorOnEntry)
{
    const typename TestFixture::tReportable reportable(listOf(this->sample()), this->status);
    this->status.setCode(-3, "test", __FILE__, __LINE__);
    tWideString report = wide("kept");
    reportable.generateReport(this->translator, report, this->status);
    EXPECT_EQ("kept", narrow(report));
    EXPECT_EQ(0, this->translator.calls);
    EXPECT_EQ(-3, this->status.getCode());
}

TYPED_TEST(IntrinsicType, ARecordedReportFailureIsReportedAsOutOfMemory)
{
    const typename TestFixture::tReportable reportable(listOf(this->first(1)), this->status);
    // Makes the next allocation fail, which falls within the rendering. The text returned does not
    // matter here, only that the failure reaches the status. The fault is disarmed before the
    // checks.
    tMemFaultInjection::failNth(1);
    render(reportable, this->translator, this->status);
    tMemFaultInjection::reset();
    EXPECT_EQ(kStatusOutOfMemory, this->status.getCode());
    ASSERT_NE(nullptr, this->status.getImplementation());
    EXPECT_STREQ("talvenp", this->status.getImplementation()->getComponentName());
}

// ---------------------------------------------------------------------------
// Construction

TYPED_TEST(IntrinsicType, ConstructorsTakeAValueOrAList)
{
    const auto values = this->sample();
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(), {}));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(values[0]), this->first(1)));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(values[0], this->status), this->first(1)));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(listOf(values)), values));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(listOf(values), this->status), values));
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(IntrinsicType, WithAnErrorOnEntryOneValueIsDroppedButAListIsCopied)
{
    const auto values = this->sample();
    this->status.setCode(-6, "test", __FILE__, __LINE__);
    // The pointer is kept to show that the error is left alone entirely: the same code in a newly
    // recorded implementation object would pass the code check but not the pointer check.
    const iStatus2Implementation* origin = this->status.getImplementation();
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(values[0], this->status), {}));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(listOf(values), this->status), values));
    EXPECT_EQ(-6, this->status.getCode());
    EXPECT_EQ(origin, this->status.getImplementation());
}

TYPED_TEST(IntrinsicType, AListThatCannotGetMemoryIsReported)
{
    // The source list is built before the fault is armed, so the allocation that fails is the one
    // for the copy inside the constructor.
    const tVector<TypeParam> values = listOf(this->sample());
    tMemFaultInjection::failNth(1);
    const typename TestFixture::tReportable reportable(values, this->status);
    tMemFaultInjection::reset();
    EXPECT_EQ(kStatusOutOfMemory, this->status.getCode());

    // Without a status the failure stays recorded in the list, and a clone reports it.
    tMemFaultInjection::failNth(1);
    const typename TestFixture::tReportable quiet(values);
    tMemFaultInjection::reset();
    i32 code = 0;
    EXPECT_EQ(nullptr, quiet.clone(code));
    EXPECT_EQ(kStatusOutOfMemory, code);
}

// ---------------------------------------------------------------------------
// Equivalence and clone

TYPED_TEST(IntrinsicType, EquivalentListsHoldEqualValuesInTheSameOrder)
{
    const auto values = this->sample();
    const typename TestFixture::tReportable reportable(listOf(values), this->status);
    struct tCase {
        std::vector<TypeParam> values;
        u32 expected;
    } cases[] = {
        {values, 1},
        {{values[1], values[0], values[2]}, 0},
        {this->first(2), 0},
        {{values[0], values[1], values[2], values[2]}, 0},
        {{}, 0},
    };
    for (const tCase& c : cases) {
        const typename TestFixture::tReportable other(listOf(c.values), this->status);
        EXPECT_EQ(c.expected, reportable.isEquivalent(other, this->status)) << c.values.size();
        // Asked both ways because one list may be a prefix of the other: comparing just the first
        // three values of the four-value case would find no difference.
        EXPECT_EQ(c.expected, other.isEquivalent(reportable, this->status)) << c.values.size();
    }
    EXPECT_EQ(1u, typename TestFixture::tReportable().isEquivalent(typename TestFixture::tReportable(), this->status));
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(IntrinsicType, ACloneIsEquivalentAndOwnsItsList)
{
    const typename TestFixture::tReportable reportable(listOf(this->sample()), this->status);
    i32 code = 0;
    nQZORB100::iCloneable* copy = reportable.clone(code);
    ASSERT_NE(nullptr, copy);
    const auto* cloned = checkedCast<typename TestFixture::tReportable>(copy, code);
    ASSERT_NE(nullptr, cloned);
    EXPECT_EQ(1u, reportable.isEquivalent(*cloned, this->status));
    EXPECT_NE(reportable.getValues(this->status).data(), cloned->getValues(this->status).data());
    deleteThroughClass(copy, code);
    EXPECT_EQ(0, code);
}

TYPED_TEST(IntrinsicType, CloneWithAnErrorOnEntryCreatesNothing)
{
    const typename TestFixture::tReportable reportable(listOf(this->sample()), this->status);
    const talvenpTest::tLiveBlockCounter blocks;
    // Both counts are taken after the source exists. The allocation count also catches a block
    // that is allocated and freed again, which the live-block difference would miss.
    const u64 allocations = tMemFaultInjection::allocationCount();
    i32 code = -2;
    EXPECT_EQ(nullptr, reportable.clone(code));
    EXPECT_EQ(-2, code);
    EXPECT_EQ(allocations, tMemFaultInjection::allocationCount());
    EXPECT_EQ(0, blocks.delta());
}

// ---------------------------------------------------------------------------
// Streams

TYPED_TEST(IntrinsicType, WritesTheCountAndThenTheValues)
{
    const auto values = this->sample();
    const typename TestFixture::tReportable reportable(listOf(values), this->status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    writeInto(writer, reportable, code);
    ASSERT_EQ(0, code);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    u32 count = 0;
    reader.readU32(count, code);
    EXPECT_EQ(3u, count);
    for (const TypeParam& value : values) {
        TypeParam read{};
        tSample<TypeParam>::read(reader, read, code);
        EXPECT_TRUE(read == value);
    }
    EXPECT_EQ(0, code);
    // An empty remainder shows that the count and the values are the whole format.
    EXPECT_EQ(0u, reader.getRemainingSize());

    tMemoryObjectWriter untouched;
    code = -1;
    writeInto(untouched, reportable, code);
    EXPECT_EQ(0u, untouched.getSize());
}

TYPED_TEST(IntrinsicType, ReadingReplacesTheListAndACountOfZeroEmptiesIt)
{
    for (std::size_t n : {0u, 3u}) {
        const typename TestFixture::tReportable written(listOf(this->first(n)), this->status);
        tMemoryObjectWriter writer;
        i32 code = 0;
        writeInto(writer, written, code);
        // The target starts with two values, so neither result can arise by accident: appending
        // would give 2 or 5 values where 0 and 3 are expected.
        typename TestFixture::tReportable read(listOf(this->first(2)), this->status);
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        read.readExternal(reader, code);
        EXPECT_EQ(0, code);
        EXPECT_TRUE(this->holds(read, this->first(n))) << n;
    }
}

TYPED_TEST(IntrinsicType, TheReaderWarningAtTheCountKeepsTheListAndTheWarning)
{
    typename TestFixture::tReportable reportable(listOf(this->sample()), this->status);
    // This reader answers with a warning instead of a usable count. That must not be taken for a
    // count of zero, which would empty the list.
    tStoppingReader reader;
    i32 code = 0;
    reportable.readExternal(reader, code);
    EXPECT_EQ(kStatusReaderStop, code);
    EXPECT_TRUE(this->holds(reportable, this->sample()));
}

TYPED_TEST(IntrinsicType, ACountTheDataCannotHoldEndsTheReadBeforeAllocating)
{
    tMemoryObjectWriter writer;
    i32 code = 0;
    // The count claims 1073741824 values while a single u32 follows. Times 4 bytes that is 2^32,
    // which wraps to 0 in 32 bits, so a size computed that way would look small.
    writer.writeU32(0x40000000u, code);
    writer.writeU32(1, code);
    typename TestFixture::tReportable reportable(listOf(this->first(1)), this->status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    // Taken after the reportable has its list; an equal count afterwards means the claim was
    // turned down before memory was requested.
    const u64 allocations = tMemFaultInjection::allocationCount();
    reportable.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusCountExceedsData, code);
    EXPECT_EQ(allocations, tMemFaultInjection::allocationCount());
    EXPECT_TRUE(this->holds(reportable, this->first(1)));
}

TYPED_TEST(IntrinsicType, AListThatFailsHalfwayLeavesTheOldListInPlace)
{
    // The count and the first value are sound; the second value is of another type.
    tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeU32(2, code);
    // The third sample value comes first in the stream, while the old list begins with the first
    // one, so a value stored in place would show in the final check.
    tSample<TypeParam>::write(writer, this->sample()[2], code);
    // A tString is none of the six element types, tWideString included, so the mismatch arises for
    // each of them.
    writer.writeString(tString("not a value of the list's type"), code);
    ASSERT_EQ(0, code);
    typename TestFixture::tReportable reportable(listOf(this->first(2)), this->status);
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    reportable.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusTypeMismatch, code);
    EXPECT_TRUE(this->holds(reportable, this->first(2)));
}

// ---------------------------------------------------------------------------
// What only some types do

TEST(IntrinsicTypeI64, WithoutTheExtensionValuesRenderAsTheirLow32BitsAndTheStatusIsUntouched)
{
    const i64 big = (i64{1} << 32) + 5;
    tStatus2 status;
    const tIntrinsicTypeReportable<i64> reportable(listOf<i64>({big, -1}), status);
    tValueTranslator translator;
    EXPECT_EQ("<^i5,i-1", render(reportable, translator, status));
    EXPECT_EQ(0, status.getCode());
    EXPECT_EQ(nullptr, status.getImplementation());

    // Whatever the query itself records stays on a private copy of the status.
    translator.failQueries = true;
    EXPECT_EQ("<^i5,i-1", render(reportable, translator, status));
    EXPECT_EQ(0, status.getCode());

    // A warning on entry is neither replaced nor lost.
    tStatus2 warned;
    warned.setCode(7, "test", __FILE__, __LINE__);
    EXPECT_EQ("<^i5,i-1", render(reportable, translator, warned));
    EXPECT_EQ(7, warned.getCode());

    translator.failQueries = false;
    translator.offerI64 = true;
    EXPECT_EQ("<^I4294967301,I-1", render(reportable, translator, status));
}

TEST(IntrinsicTypeF64, ZeroIsEquivalentToNegativeZero)
{
    tStatus2 status;
    const tIntrinsicTypeReportable<f64> zero(0.0, status);
    const tIntrinsicTypeReportable<f64> negativeZero(-0.0, status);
    // 0.0 and -0.0 differ in their sign bit but compare equal, so equivalence follows the values
    // and not the bytes. 1e-300 is distinct from zero, so it does not round small differences away
    // either.
    EXPECT_EQ(1u, zero.isEquivalent(negativeZero, status));
    EXPECT_EQ(0u, zero.isEquivalent(tIntrinsicTypeReportable<f64>(1e-300, status), status));
    EXPECT_EQ(0, status.getCode());
}

TEST(IntrinsicTypeAcrossTypes, ListsOfDifferentTypesWithTheSameBitsAreNeverEquivalent)
{
    tStatus2 status;
    const tIntrinsicTypeReportable<i32> signedList(listOf<i32>({-1, 2}), status);
    const tIntrinsicTypeReportable<u32> unsignedList(listOf<u32>({0xFFFFFFFFu, 2}), status);
    // -1 as i32 and 0xFFFFFFFF as u32 have the same 32 bits, so only the element type can tell
    // these lists apart, whichever side is asked.
    EXPECT_EQ(0u, signedList.isEquivalent(unsignedList, status));
    EXPECT_EQ(0u, unsignedList.isEquivalent(signedList, status));
    EXPECT_EQ(0, status.getCode());

    // The same bytes in a stream: only the class name tells them apart.
    tMemoryObjectWriter a, b;
    i32 code = 0;
    signedList.writeExternal(a, code);
    unsignedList.writeExternal(b, code);
    ASSERT_EQ(a.getSize(), b.getSize());
}

TEST(IntrinsicTypeWideString, AStringThatCannotBeStoredWhileReadingIsOutOfMemory)
{
    tStatus2 status;
    const tIntrinsicTypeReportable<tWideString> written(listOf<tWideString>({wide("first"), wide("second")}), status);
    tMemoryObjectWriter writer;
    i32 code = 0;
    written.writeExternal(writer, code);
    tIntrinsicTypeReportable<tWideString> read(wide("old"), status);
    // The list's storage is the first allocation, the first string's the next.
    tMemFaultInjection::failNth(2);
    // The fault is already armed when the reader is built, so the count of two holds only while
    // the reader's constructor makes no counted allocation.
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    tMemFaultInjection::reset();
    EXPECT_EQ(kStatusOutOfMemory, code);
    // Storage for the new list had been obtained when its first string failed; the unfinished list
    // is dropped whole and the old single value remains.
    EXPECT_TRUE(read.getValues(status) == listOf<tWideString>({wide("old")}));
}
