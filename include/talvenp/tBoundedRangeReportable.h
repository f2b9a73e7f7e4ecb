#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A range of two numbers of one type for a status description, rendered as the
// lower bound, the translator's range separator and the upper bound. The bounds
// are carried as given; no order between them is checked. The library provides
// it for i32, u32, i64, u64 and f64, registered as
//   "nTALVEN100::tBoundedRangeReportable<i32>"   ... "<u32>", "<i64>", "<u64>", "<f64>".
//
// i64 bounds are rendered through the translator's i64 extension when it offers
// one, otherwise as translateI32 of their low 32 bits. Stream layout: the lower
// bound, then the upper bound, each with the stream operation of its type.
template <class T>
class TALVEN_API tBoundedRangeReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tBoundedRangeReportable, iVariantReportable)

    // Both bounds 0 (the class factory uses this one).
    tBoundedRangeReportable() noexcept;
    // Both bounds 0; a range needs no memory, so the status is never changed.
    explicit tBoundedRangeReportable(tStatus2& status) noexcept;
    tBoundedRangeReportable(const T& lowerBound, const T& upperBound) noexcept;
    tBoundedRangeReportable(const T& lowerBound, const T& upperBound, tStatus2& status) noexcept;
    ~tBoundedRangeReportable() override;

    // The status is not used.
    const T& getLowerBound(tStatus2& status) const noexcept;
    const T& getUpperBound(tStatus2& status) const noexcept;

    // The value prefix and whatever finishValuePrefix adds come first, even when
    // the status holds an error; then, while it holds none, the lower bound, the
    // range separator and the upper bound.
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Both bounds, or neither: a failed read leaves the range as it was.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    T _lowerBound{};
    T _upperBound{};
};

TALVEN_DECLARE_TEMPLATE_CLASS(tBoundedRangeReportable<i32>)
TALVEN_DECLARE_TEMPLATE_CLASS(tBoundedRangeReportable<u32>)
TALVEN_DECLARE_TEMPLATE_CLASS(tBoundedRangeReportable<i64>)
TALVEN_DECLARE_TEMPLATE_CLASS(tBoundedRangeReportable<u64>)
TALVEN_DECLARE_TEMPLATE_CLASS(tBoundedRangeReportable<f64>)

// The instantiations live in the library.
extern template class tBoundedRangeReportable<i32>;
extern template class tBoundedRangeReportable<u32>;
extern template class tBoundedRangeReportable<i64>;
extern template class tBoundedRangeReportable<u64>;
extern template class tBoundedRangeReportable<f64>;

}  // namespace nTALVEN100
