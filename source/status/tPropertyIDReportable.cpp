/*
 * Implements a reportable that keeps its property IDs in one i32 vector. Shared list helpers do
 * the checking, text output, comparison, cloning and streaming; this class hands them the vector
 * and the step for a single ID. The methods are noexcept, so failures travel through the status or
 * code argument.
 */
#include <talvenp/tPropertyIDReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueListSupport.h"

namespace nTALVEN100 {

tPropertyIDReportable::tPropertyIDReportable() noexcept = default;

tPropertyIDReportable::tPropertyIDReportable(tStatus2& status) noexcept { checkList(_propertyIDs, status); }

tPropertyIDReportable::tPropertyIDReportable(i32 propertyID, tStatus2& status) noexcept
{
    startListWith(_propertyIDs, propertyID, status);
}

tPropertyIDReportable::tPropertyIDReportable(const tVector<i32>& propertyIDs, tStatus2& status) noexcept
    : _propertyIDs(propertyIDs)
{
    // The initializer list copies the vector without a status, so the check has to come after it.
    checkList(_propertyIDs, status);
}

tPropertyIDReportable::~tPropertyIDReportable() = default;

const tVector<i32>& tPropertyIDReportable::getData(tStatus2&) const noexcept { return _propertyIDs; }

void tPropertyIDReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                           tStatus2& status) const noexcept
{
    renderListSkippingEmptyTexts(translator, report, status, _propertyIDs.size(), [&](std::size_t index) {
        // Capturing the status by reference lets a failed translation reach the caller.
        return translator.translatePropertyID(_propertyIDs[index], status);
    });
}

u32 tPropertyIDReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tPropertyIDReportable* peer = equivalencePeer(*this, other, status);
    // The null test comes first so that a missing peer is not dereferenced; ?: binds last and
    // turns the whole condition into 1 or 0.
    return peer != nullptr && equalLists(_propertyIDs, peer->_propertyIDs) ? 1u : 0u;
}

nQZORB100::iCloneable* tPropertyIDReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tPropertyIDReportable& copy, i32& code) noexcept {
        copyListInto(_propertyIDs, copy._propertyIDs, code);
    });
}

void tPropertyIDReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writeListBody(writer, _propertyIDs, status, [&](i32 propertyID, i32& code) { writer.writeI32(propertyID, code); });
}

void tPropertyIDReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // The element size and the single readI32 per ID must stay in step with the one writeI32 per
    // ID in writeExternal.
    readWholeList(reader, _propertyIDs, nQZORB100::kEncodedSizeI32, status,
                  [&](i32& propertyID, i32& code) { reader.readI32(propertyID, code); });
}

TALVEN_REGISTER_LIBRARY_CLASS(tPropertyIDReportable, "nTALVEN100::tPropertyIDReportable")

}  // namespace nTALVEN100
