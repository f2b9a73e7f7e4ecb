#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A list of plain values of one type for a status description: numbers or wide
// strings, rendered one by one with the translator's text for the type and its
// list separator between two values. The library provides it for i32, u32, i64,
// u64, f64 and tWideString, registered as
//   "nTALVEN100::tIntrinsicTypeReportable<i32>"   ... "<u32>", "<i64>", "<u64>", "<f64>",
//   "nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>"   (the wide strings).
//
// i64 values are rendered through the translator's i64 extension when it offers
// one, otherwise as translateI32 of their low 32 bits. Lists of different types
// are never equivalent, even when they hold the same bits; f64 values compare as
// floating-point numbers (0.0 equals -0.0). Stream layout: the element count
// (u32), then each value with the stream operation of its type.
template <class T>
class TALVEN_API tIntrinsicTypeReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tIntrinsicTypeReportable, iVariantReportable)

    // An empty list (the class factory uses this one).
    tIntrinsicTypeReportable() noexcept;
    // An empty list; the status is there for symmetry with the other forms.
    explicit tIntrinsicTypeReportable(tStatus2& status) noexcept;
    // The one value. Without a status a failed allocation stays recorded in the
    // list (a clone of it then reports -50352); with one it is reported there,
    // and with an error on entry the list stays empty.
    explicit tIntrinsicTypeReportable(const T& value) noexcept;
    tIntrinsicTypeReportable(const T& value, tStatus2& status) noexcept;
    // A copy of the values, whatever the status holds; -50352 when it fails.
    explicit tIntrinsicTypeReportable(const tVector<T>& values) noexcept;
    tIntrinsicTypeReportable(const tVector<T>& values, tStatus2& status) noexcept;
    ~tIntrinsicTypeReportable() override;

    // The values in report order; the status is not used.
    const tVector<T>& getValues(tStatus2& status) const noexcept;

    // The value prefix, the values with separators, and for an empty list the
    // empty-container text when the translator offers one. Nothing with an error
    // on entry; the list stops at the first value after which the status holds
    // an error.
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the values by those read. The list changes only when the whole
    // list was read: a count the data cannot hold, a failed value or a lack of
    // memory leaves it as it was, with the reason in the status. The reader's
    // warning 88800 at the count keeps the list and the warning.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    tVector<T> _values;
};

TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<i32>)
TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<u32>)
TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<i64>)
TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<u64>)
TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<f64>)
TALVEN_DECLARE_TEMPLATE_CLASS(tIntrinsicTypeReportable<tWideString>)

// The instantiations live in the library.
extern template class tIntrinsicTypeReportable<i32>;
extern template class tIntrinsicTypeReportable<u32>;
extern template class tIntrinsicTypeReportable<i64>;
extern template class tIntrinsicTypeReportable<u64>;
extern template class tIntrinsicTypeReportable<f64>;
extern template class tIntrinsicTypeReportable<tWideString>;

}  // namespace nTALVEN100
