// The bounded-range reportables, the same cases over each of the five types.
#include <gtest/gtest.h>

#include "valueFixtures.h"
#include "valueSamples.h"

using namespace talvenpTest;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

// Supplies two sample bounds of type T and a translator whose markers show in the rendered text.
// The tests reach the members through this->, because the base of each typed test depends on the
// type parameter.
template <class T>
class BoundedRange : public ::testing::Test {
protected:
    using tReportable = tBoundedRangeReportable<T>;

    // Bounds of i64 and u64 render in full with this set; the last test, which leaves it unset,
    // gets the low 32 bits of each bound.
    BoundedRange() { translator.offerI64 = true; }

    static T lower() { return tSample<T>::values()[0]; }
    // The two samples have to differ, or the swapped and half-equal ranges of the equivalence test
    // would count as equal.
    static T upper() { return tSample<T>::values()[2]; }
    static std::string text(const T& value) { return tSample<T>::text(value); }
    // Reads the bounds with a status of its own, so an error already in the test's status plays no
    // part in the comparison.
    static bool holds(const tReportable& range, const T& lowerBound, const T& upperBound)
    {
        tStatus2 unused;
        return range.getLowerBound(unused) == lowerBound && range.getUpperBound(unused) == upperBound;
    }

    tValueTranslator translator;
    tStatus2 status;
};

using tBoundedTypes = ::testing::Types<i32, u32, i64, u64, f64>;
TYPED_TEST_SUITE(BoundedRange, tBoundedTypes, tTypeNames);

}  // namespace

TYPED_TEST(BoundedRange, RendersTheLowerBoundTheRangeSeparatorAndTheUpperBound)
{
    const typename TestFixture::tReportable range(this->lower(), this->upper(), this->status);
    // The value prefix gives <, finishValuePrefix gives ^, and the range separator of this
    // translator is ~.
    EXPECT_EQ("<^" + this->text(this->lower()) + "~" + this->text(this->upper()),
              render(range, this->translator, this->status));
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(BoundedRange, ThePrefixPartIsWrittenEvenWithAnErrorButNoBound)
{
    const typename TestFixture::tReportable range(this->lower(), this->upper());
    // The error is set before rendering: the prefix still goes out, while the bounds and the
    // separator are held back.
    this->status.setCode(-9, "test", __FILE__, __LINE__);
    EXPECT_EQ("<^", render(range, this->translator, this->status));
    EXPECT_EQ(-9, this->status.getCode());
}

TYPED_TEST(BoundedRange, AnErrorAtABoundEndsTheRange)
{
    const typename TestFixture::tReportable range(this->lower(), this->upper());
    // The failing translation still returns its text, so the lower bound appears, and the
    // separator and upper bound do not.
    this->translator.failOnText = this->text(this->lower());
    EXPECT_EQ("<^" + this->text(this->lower()), render(range, this->translator, this->status));
    EXPECT_EQ(kFixtureError, this->status.getCode());

    // A fresh status is needed, since the first one now holds an error and would stop the range
    // right after the prefix.
    tStatus2 atSeparator;
    this->translator.failOnText = "~";
    EXPECT_EQ("<^" + this->text(this->lower()) + "~", render(range, this->translator, atSeparator));
    EXPECT_EQ(kFixtureError, atSeparator.getCode());
}

TYPED_TEST(BoundedRange, BoundsAreCarriedAsGivenAndDefaultToZero)
{
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(), TypeParam{}, TypeParam{}));
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(this->status), TypeParam{}, TypeParam{}));
    // No order between the bounds is enforced.
    EXPECT_TRUE(
        this->holds(typename TestFixture::tReportable(this->upper(), this->lower()), this->upper(), this->lower()));
    // An error on entry does not keep the constructor from storing the bounds, and the code stays
    // as it was.
    this->status.setCode(-1, "test", __FILE__, __LINE__);
    EXPECT_TRUE(this->holds(typename TestFixture::tReportable(this->lower(), this->upper(), this->status),
                            this->lower(), this->upper()));
    EXPECT_EQ(-1, this->status.getCode());
}

TYPED_TEST(BoundedRange, EquivalentRangesHaveEqualBoundsAndClonesAreEquivalent)
{
    const typename TestFixture::tReportable range(this->lower(), this->upper());
    EXPECT_EQ(1u, range.isEquivalent(typename TestFixture::tReportable(this->lower(), this->upper()), this->status));
    EXPECT_EQ(0u, range.isEquivalent(typename TestFixture::tReportable(this->upper(), this->lower()), this->status));
    // One equal bound is not enough: this range differs in the upper bound alone, the next in the
    // lower bound alone, and the one after that has another class.
    EXPECT_EQ(0u, range.isEquivalent(typename TestFixture::tReportable(this->lower(), this->lower()), this->status));
    EXPECT_EQ(0u, range.isEquivalent(typename TestFixture::tReportable(this->upper(), this->upper()), this->status));
    EXPECT_EQ(0u, range.isEquivalent(tIntrinsicTypeReportable<TypeParam>(this->lower()), this->status));

    i32 code = 0;
    nQZORB100::iCloneable* copy = range.clone(code);
    ASSERT_NE(nullptr, copy);
    const auto* cloned = checkedCast<typename TestFixture::tReportable>(copy, code);
    ASSERT_NE(nullptr, cloned);
    EXPECT_TRUE(this->holds(*cloned, this->lower(), this->upper()));
    deleteThroughClass(copy, code);
    // With an error on entry clone gives null and leaves the code alone.
    code = -4;
    EXPECT_EQ(nullptr, range.clone(code));
    EXPECT_EQ(-4, code);
    EXPECT_EQ(0, this->status.getCode());
}

TYPED_TEST(BoundedRange, WritesTheLowerThenTheUpperBoundAndReadsThemBack)
{
    const typename TestFixture::tReportable range(this->lower(), this->upper());
    tMemoryObjectWriter writer;
    i32 code = 0;
    writeInto(writer, range, code);
    {
        // Reading the two values by hand fixes the stream format: lower, then upper, with nothing
        // before, between or after them.
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        TypeParam first{}, second{};
        tSample<TypeParam>::read(reader, first, code);
        tSample<TypeParam>::read(reader, second, code);
        EXPECT_EQ(0, code);
        EXPECT_TRUE(first == this->lower() && second == this->upper());
        EXPECT_EQ(0u, reader.getRemainingSize());
    }
    typename TestFixture::tReportable read;
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    read.readExternal(reader, code);
    EXPECT_EQ(0, code);
    EXPECT_TRUE(this->holds(read, this->lower(), this->upper()));

    tMemoryObjectWriter untouched;
    code = -1;
    writeInto(untouched, range, code);
    EXPECT_EQ(0u, untouched.getSize());
}

TYPED_TEST(BoundedRange, AFailedReadLeavesBothBoundsAsTheyWere)
{
    // Only the lower bound is in the stream.
    tMemoryObjectWriter writer;
    i32 code = 0;
    tSample<TypeParam>::write(writer, this->lower(), code);
    // Both bounds start as the upper sample, so a lower bound stored before the second read failed
    // would show. It does not, which means the bounds change together or not at all.
    typename TestFixture::tReportable range(this->upper(), this->upper());
    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    range.readExternal(reader, code);
    EXPECT_EQ(nQZORB100::kOrbStatusEndOfData, code);
    EXPECT_TRUE(this->holds(range, this->upper(), this->upper()));

    // With an error on entry nothing is read.
    tMemoryObjectReader again(writer.getData(), writer.getSize());
    code = -2;
    range.readExternal(again, code);
    EXPECT_EQ(-2, code);
    EXPECT_EQ(writer.getSize(), again.getRemainingSize());
}

TEST(BoundedRangeI64, WithoutTheExtensionBoundsRenderAsTheirLow32BitsAndTheStatusIsUntouched)
{
    // The lower bound is 4294967301, whose low 32 bits are 5; the upper bound has every bit set,
    // so its low half is again -1.
    const tBoundedRangeReportable<i64> range((i64{1} << 32) + 5, -1);
    tValueTranslator translator;
    // The extension query fails here, and its error must not reach the caller's status.
    translator.failQueries = true;
    tStatus2 status;
    EXPECT_EQ("<^i5~i-1", render(range, translator, status));
    EXPECT_EQ(0, status.getCode());
}
