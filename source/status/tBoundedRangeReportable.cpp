/*
 * Reports a range as the value prefix, the lower bound, the range separator and the upper bound.
 * Whatever depends on the value type (text, equality, encoding) goes through tValueTraits, so the
 * same bodies serve all the types instantiated at the end. The bounds are kept as given: nothing
 * here requires the lower one to be the smaller. In a stream the lower bound comes first, and
 * reading relies on that order.
 */
#include <talvenp/tBoundedRangeReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueTraits.h"

namespace nTALVEN100 {

template <class T>
tBoundedRangeReportable<T>::tBoundedRangeReportable() noexcept = default;

// The status is left alone because two plain numbers need no memory, so there is no failure to
// record.
template <class T>
tBoundedRangeReportable<T>::tBoundedRangeReportable(tStatus2&) noexcept
{}

template <class T>
tBoundedRangeReportable<T>::tBoundedRangeReportable(const T& lowerBound, const T& upperBound) noexcept
    : _lowerBound(lowerBound), _upperBound(upperBound)
{}

template <class T>
tBoundedRangeReportable<T>::tBoundedRangeReportable(const T& lowerBound, const T& upperBound, tStatus2&) noexcept
    : _lowerBound(lowerBound), _upperBound(upperBound)
{}

template <class T>
tBoundedRangeReportable<T>::~tBoundedRangeReportable() = default;

template <class T>
const T& tBoundedRangeReportable<T>::getLowerBound(tStatus2&) const noexcept
{
    return _lowerBound;
}

template <class T>
const T& tBoundedRangeReportable<T>::getUpperBound(tStatus2&) const noexcept
{
    return _upperBound;
}

template <class T>
void tBoundedRangeReportable<T>::generateReport(const iReportableTranslator& translator, tWideString& report,
                                                tStatus2& status) const noexcept
{
    // The prefix part opens the range whatever the status holds.
    appendValuePrefix(translator, report, status);
    // One translation is made and used for both bounds. The test after it also catches an error
    // left by the prefix.
    const tValueTranslation translation = makeValueTranslation<T>(translator, status);
    if (status.isFatal()) return;
    // The tests stop later parts from following an error, but nothing already appended is taken
    // back. With bounds 1 and 5, an error from the separator leaves the prefix and the text of 1
    // in the report.
    appendToReport(report, tValueTraits<T>::translate(translation, _lowerBound, status), status);
    if (status.isFatal()) return;
    appendToReport(report, translator.getRangeSeparator(status), status);
    if (status.isFatal()) return;
    appendToReport(report, tValueTraits<T>::translate(translation, _upperBound, status), status);
}

template <class T>
u32 tBoundedRangeReportable<T>::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    // The peer is null when the classes differ, so a range of 1 to 5 held as i32 is not equivalent
    // to 1 to 5 held as i64.
    const tBoundedRangeReportable* peer = equivalencePeer(*this, other, status);
    return peer != nullptr && tValueTraits<T>::equal(_lowerBound, peer->_lowerBound) &&
                   tValueTraits<T>::equal(_upperBound, peer->_upperBound)
               ? 1u
               : 0u;
}

template <class T>
nQZORB100::iCloneable* tBoundedRangeReportable<T>::clone(i32& status) const noexcept
{
    // The code parameter is unused because assigning two numbers cannot fail.
    return patternClone(*this, status, [this](tBoundedRangeReportable& copy, i32&) noexcept {
        copy._lowerBound = _lowerBound;
        copy._upperBound = _upperBound;
    });
}

template <class T>
void tBoundedRangeReportable<T>::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    // A writer handed an error writes nothing.
    tValueTraits<T>::write(writer, _lowerBound, status);
    tValueTraits<T>::write(writer, _upperBound, status);
}

template <class T>
void tBoundedRangeReportable<T>::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    if (status < 0) return;
    // Both bounds are read before either is stored, so that a range is never
    // left half old and half new.
    T lowerBound = _lowerBound;
    T upperBound = _upperBound;
    // The read gets a code of its own, starting at 0, so the test below judges this read alone. A
    // stop code already in the status on entry would otherwise look like a stop in this read.
    i32 code = 0;
    tValueTraits<T>::read(reader, lowerBound, code);
    tValueTraits<T>::read(reader, upperBound, code);
    mergeStatusCode(status, code);
    // A stop counts as incomplete even though it is no error. If the range is 1 to 5 and the
    // stream gives 10 and then stops, the object stays 1 to 5, while the merged status still tells
    // the caller about the stop.
    if (code < 0 || code == kStatusReaderStop) return;
    _lowerBound = lowerBound;
    _upperBound = upperBound;
}

// The member bodies are in this source, so a further value type needs a registration line here, an
// explicit instantiation below and a tValueTraits that covers it.
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tBoundedRangeReportable<i32>, "nTALVEN100::tBoundedRangeReportable<i32>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tBoundedRangeReportable<u32>, "nTALVEN100::tBoundedRangeReportable<u32>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tBoundedRangeReportable<i64>, "nTALVEN100::tBoundedRangeReportable<i64>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tBoundedRangeReportable<u64>, "nTALVEN100::tBoundedRangeReportable<u64>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tBoundedRangeReportable<f64>, "nTALVEN100::tBoundedRangeReportable<f64>")

template class tBoundedRangeReportable<i32>;
template class tBoundedRangeReportable<u32>;
template class tBoundedRangeReportable<i64>;
template class tBoundedRangeReportable<u64>;
template class tBoundedRangeReportable<f64>;

}  // namespace nTALVEN100
