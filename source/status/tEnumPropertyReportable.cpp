/*
 * Reports the values of one enum property: an ID together with a list of numbers that the
 * translator turns into text. The ID is a plain number, so only the list can run out of memory,
 * and the constructors given a status pass it on with the list. Equivalence needs the same ID and
 * the same values in the same order. A stream holds the ID, the count and then the values, and
 * reading takes the new ID only under the conditions tested there.
 */
#include <talvenp/tEnumPropertyReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueListSupport.h"

namespace nTALVEN100 {

tEnumPropertyReportable::tEnumPropertyReportable() noexcept = default;

tEnumPropertyReportable::tEnumPropertyReportable(tStatus2& status) noexcept { checkList(_propertyValues, status); }

tEnumPropertyReportable::tEnumPropertyReportable(i32 propertyID, i32 propertyValue, tStatus2& status) noexcept
    : _propertyID(propertyID)
{
    startListWith(_propertyValues, propertyValue, status);
}

tEnumPropertyReportable::tEnumPropertyReportable(i32 propertyID, const tVector<i32>& propertyValues,
                                                 tStatus2& status) noexcept
    : _propertyID(propertyID), _propertyValues(propertyValues)
{
    // The list copy in the initializer has no way to return an error, so the list is checked once
    // it exists.
    checkList(_propertyValues, status);
}

tEnumPropertyReportable::~tEnumPropertyReportable() = default;

i32 tEnumPropertyReportable::getPropertyID(tStatus2&) const noexcept { return _propertyID; }

const tVector<i32>& tEnumPropertyReportable::getPropertyValues(tStatus2&) const noexcept { return _propertyValues; }

void tEnumPropertyReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                             tStatus2& status) const noexcept
{
    // The property ID goes to the translator with each value, so the value 3 can read differently
    // under property 7 than under property 8.
    renderListSkippingEmptyTexts(translator, report, status, _propertyValues.size(), [&](std::size_t index) {
        return translator.translateEnumPropertyValue(_propertyID, _propertyValues[index], status);
    });
}

u32 tEnumPropertyReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tEnumPropertyReportable* peer = equivalencePeer(*this, other, status);
    // Lists are compared by position: 1, 2 is not equivalent to 2, 1.
    return peer != nullptr && _propertyID == peer->_propertyID && equalLists(_propertyValues, peer->_propertyValues)
               ? 1u
               : 0u;
}

nQZORB100::iCloneable* tEnumPropertyReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tEnumPropertyReportable& copy, i32& code) noexcept {
        copy._propertyID = _propertyID;
        // Copying the list needs memory, so this step gets the code while the ID is simply
        // assigned.
        copyListInto(_propertyValues, copy._propertyValues, code);
    });
}

void tEnumPropertyReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writer.writeI32(_propertyID, status);
    // For property 7 with the values 1 and 2, the writer is given 7, then the count 2, then 1 and
    // 2.
    writeListBody(writer, _propertyValues, status, [&](i32 value, i32& code) { writer.writeI32(value, code); });
}

void tEnumPropertyReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // A list that has already failed to get memory turns into an error here. The count step then
    // refuses to go on, and the object keeps its ID.
    mergeContainerFailure(_propertyValues, status);
    // The ID is read into a local, so that a failure further on can leave the member as it was.
    i32 propertyID = _propertyID;
    reader.readI32(propertyID, status);
    u32 count = 0;
    if (!readListCount(reader, count, nQZORB100::kEncodedSizeI32, status)) {
        // The reader's warning at the count ends the read with the property ID
        // read and the values as they were; anything else changes nothing.
        if (status == kStatusReaderStop) _propertyID = propertyID;
        return;
    }
    // The count is read separately from the elements because its outcome decides what happens to
    // the ID.
    readListElements(_propertyValues, count, status, [&](i32& value, i32& code) { reader.readI32(value, code); });
    // A stop among the values leaves the old ID in place, unlike a stop at the count, which stores
    // the new one.
    if (status >= 0 && status != kStatusReaderStop) _propertyID = propertyID;
}

TALVEN_REGISTER_LIBRARY_CLASS(tEnumPropertyReportable, "nTALVEN100::tEnumPropertyReportable")

}  // namespace nTALVEN100
