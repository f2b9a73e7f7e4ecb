/*
 * Holds a list of integer string IDs together with the name of a lookup class, and turns the IDs
 * into report text only when a report is generated. With a lookup class name, the report makes a
 * converter by that name and lets it convert each ID; with an empty name, the translator formats
 * the IDs as plain numbers. Construction, cloning and streaming all handle the same two fields,
 * and each turns a container's failed allocation into a status code.
 */
#include <talvenp/iStringIDToWideStringConverter.h>
#include <talvenp/tStringProxyReportable.h>

#include "status/classRegistration.h"
#include "status/recordCode.h"
#include "status/reportableSupport.h"

namespace nTALVEN100 {

tStringProxyReportable::tStringProxyReportable() noexcept = default;

tStringProxyReportable::tStringProxyReportable(tStatus2& status) noexcept { _checkFields(status); }

tStringProxyReportable::tStringProxyReportable(i32 stringID, const tString& lookupClassName, tStatus2& status) noexcept
    : _lookupClassName(lookupClassName)
{
    // The name copied by the initializer is checked before the ID is added, and the second check
    // covers the push itself. A status already fatal on entry leaves the list empty.
    _checkFields(status);
    if (status.isFatal()) return;
    _stringIDs.push_back(stringID);
    _checkFields(status);
}

tStringProxyReportable::tStringProxyReportable(const tVector<i32>& stringIDs, const tString& lookupClassName,
                                               tStatus2& status) noexcept
    : _lookupClassName(lookupClassName), _stringIDs(stringIDs)
{
    _checkFields(status);
}

tStringProxyReportable::~tStringProxyReportable() = default;

// The containers keep a failed allocation as state, so the constructors must ask for it here to
// get it into the status.
void tStringProxyReportable::_checkFields(tStatus2& status) const noexcept
{
    if (_lookupClassName.allocationFailed() || _stringIDs.allocationFailed())
        TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
}

const tVector<i32>& tStringProxyReportable::getStringIDs(tStatus2&) const noexcept { return _stringIDs; }

const tString& tStringProxyReportable::getLookupClassName(tStatus2&) const noexcept { return _lookupClassName; }

void tStringProxyReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                            tStatus2& status) const noexcept
{
    if (status.isFatal()) return;
    appendValuePrefix(translator, report, status);
    if (!_lookupClassName.empty()) {
        // A converter lives for one report only: made by name now, destroyed below.
        i32 code = status.getCode();
        const nQZORB100::tClass converterClass = nQZORB100::tClass::forName(_lookupClassName, code);
        iStringIDToWideStringConverter* converter = newInstanceOf<iStringIDToWideStringConverter>(converterClass, code);
        // Lookup and creation work on a plain code, which must be carried back into the status
        // before the converter reports its own errors there.
        TALVEN_RECORD_CODE(status, code);
        if (converter != nullptr) {
            appendValueList(translator, report, status, _stringIDs.size(),
                            [&](std::size_t index) { return converter->convert(_stringIDs[index], status); });
        }
        // Deletion starts from a fresh code, so an earlier lookup or conversion error is not
        // passed into it.
        i32 deleteCode = 0;
        deleteThroughClass(converter, deleteCode);
        TALVEN_RECORD_CODE(status, deleteCode);
    } else {
        appendValueList(translator, report, status, _stringIDs.size(),
                        [&](std::size_t index) { return translator.translateI32(_stringIDs[index], status); });
    }
    // This covers both branches, so an empty list is marked as empty even when no converter could
    // be made.
    if (_stringIDs.empty()) appendEmptyContainerText(translator, report, status);
}

u32 tStringProxyReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tStringProxyReportable* peer = equivalencePeer(*this, other, status);
    if (peer == nullptr) return 0;
    // Equal IDs under different lookup class names are not equivalent, since each name selects its
    // own converter.
    return equalLists(_stringIDs, peer->_stringIDs) && _lookupClassName == peer->_lookupClassName ? 1u : 0u;
}

nQZORB100::iCloneable* tStringProxyReportable::clone(i32& status) const noexcept
{
    // The copy's fields are checked before the assignments and again after them, because the
    // assignments themselves can run out of memory.
    return patternClone(*this, status, [this](tStringProxyReportable& copy, i32& code) noexcept {
        mergeContainerFailure(copy._stringIDs, code);
        mergeContainerFailure(copy._lookupClassName, code);
        if (code < 0) return;
        copy._stringIDs = _stringIDs;
        copy._lookupClassName = _lookupClassName;
        mergeContainerFailure(copy._stringIDs, code);
        mergeContainerFailure(copy._lookupClassName, code);
    });
}

void tStringProxyReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    // The name goes before the list, and readExternal relies on that order.
    writer.writeString(_lookupClassName, status);
    writeListBody(writer, _stringIDs, status, [&](i32 stringID, i32& code) { writer.writeI32(stringID, code); });
}

void tStringProxyReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    mergeContainerFailure(_lookupClassName, status);
    mergeContainerFailure(_stringIDs, status);
    if (status < 0) return;
    // Fields are read in place, so a failure in the list can leave the new name already stored.
    reader.readString(_lookupClassName, status);
    mergeContainerFailure(_lookupClassName, status);
    readListBody(reader, _stringIDs, nQZORB100::kEncodedSizeI32, status,
                 [&](i32& stringID, i32& code) { reader.readI32(stringID, code); });
}

TALVEN_REGISTER_LIBRARY_CLASS(tStringProxyReportable, "nTALVEN100::tStringProxyReportable")

}  // namespace nTALVEN100
