/*
 * Reports a list of numbers or wide strings, with tValueTraits supplying the text and encoding for
 * the value type. Constructors given a status pass it on with the new list, so that a lack of
 * memory can be recorded, while those without one have nowhere to put it. A report is the prefix
 * followed by the separated values, or by the empty container text. Clone and the stream functions
 * handle the list as a whole, with the count ahead of the values in a stream.
 */
#include <talvenp/tIntrinsicTypeReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueListSupport.h"
#include "status/valueTraits.h"

namespace nTALVEN100 {

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable() noexcept = default;

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable(tStatus2& status) noexcept
{
    checkList(_values, status);
}

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable(const T& value) noexcept
{
    // Storing even one value may need memory, and no status is at hand to take a failure. Callers
    // that must know use the constructor with a status.
    _values.push_back(value);
}

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable(const T& value, tStatus2& status) noexcept
{
    startListWith(_values, value, status);
}

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable(const tVector<T>& values) noexcept : _values(values)
{}

template <class T>
tIntrinsicTypeReportable<T>::tIntrinsicTypeReportable(const tVector<T>& values, tStatus2& status) noexcept
    : _values(values)
{
    // The copy was made in the initializer, which cannot return an error, so its outcome is looked
    // at here.
    checkList(_values, status);
}

template <class T>
tIntrinsicTypeReportable<T>::~tIntrinsicTypeReportable() = default;

template <class T>
const tVector<T>& tIntrinsicTypeReportable<T>::getValues(tStatus2&) const noexcept
{
    return _values;
}

template <class T>
void tIntrinsicTypeReportable<T>::generateReport(const iReportableTranslator& translator, tWideString& report,
                                                 tStatus2& status) const noexcept
{
    if (status.isFatal()) return;
    appendValuePrefix(translator, report, status);
    // The steps are those of renderValueList, with one translation made after the prefix and
    // shared by all values. No test is needed here, since the loop below does not start when the
    // status holds an error.
    const tValueTranslation translation = makeValueTranslation<T>(translator, status);
    // The values 4, 7 and 9 give 4, separator, 7, separator, 9. An error while 7 is being appended
    // ends the list there, and what is already in the report stays.
    appendValueList(translator, report, status, _values.size(),
                    [&](std::size_t index) { return tValueTraits<T>::translate(translation, _values[index], status); });
    // The status needs no test here because the called function returns at once when it holds an
    // error.
    if (_values.empty()) appendEmptyContainerText(translator, report, status);
}

template <class T>
u32 tIntrinsicTypeReportable<T>::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tIntrinsicTypeReportable* peer = equivalencePeer(*this, other, status);
    // The value type is part of the class, so a list holding 1 as i32 is not equivalent to one
    // holding 1 as u32.
    return peer != nullptr && equalValueLists(_values, peer->_values) ? 1u : 0u;
}

template <class T>
nQZORB100::iCloneable* tIntrinsicTypeReportable<T>::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tIntrinsicTypeReportable& copy, i32& code) noexcept {
        // The list is the only state to copy, and its allocation can fail, so the code is handed
        // on for the clone to act on.
        copyListInto(_values, copy._values, code);
    });
}

template <class T>
void tIntrinsicTypeReportable<T>::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    // The values 4 and 7 are written as the count 2, then 4 and 7.
    writeListBody(writer, _values, status,
                  [&](const T& value, i32& code) { tValueTraits<T>::write(writer, value, code); });
}

template <class T>
void tIntrinsicTypeReportable<T>::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // For wide strings, whose lengths differ, the encoded size can serve only as a lower limit for
    // one element.
    readWholeList(reader, _values, tValueTraits<T>::kEncodedSize, status,
                  [&](T& value, i32& code) { tValueTraits<T>::read(reader, value, code); });
}

// The name is a literal that need not match the C++ spelling: the wide string entry is registered
// under _STL::wstring, not tWideString. A further value type needs a line here and an explicit
// instantiation below.
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<i32>, "nTALVEN100::tIntrinsicTypeReportable<i32>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<u32>, "nTALVEN100::tIntrinsicTypeReportable<u32>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<i64>, "nTALVEN100::tIntrinsicTypeReportable<i64>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<u64>, "nTALVEN100::tIntrinsicTypeReportable<u64>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<f64>, "nTALVEN100::tIntrinsicTypeReportable<f64>")
TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<tWideString>,
                                       "nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>")

template class tIntrinsicTypeReportable<i32>;
template class tIntrinsicTypeReportable<u32>;
template class tIntrinsicTypeReportable<i64>;
template class tIntrinsicTypeReportable<u64>;
template class tIntrinsicTypeReportable<f64>;
template class tIntrinsicTypeReportable<tWideString>;

}  // namespace nTALVEN100
