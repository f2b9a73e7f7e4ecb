#include "status/tReportItem.h"

#include <qzorb/stream.h>

#include "status/classRegistration.h"
#include "status/recordCode.h"

namespace nTALVEN100 {

iVariantReportable* tReportItem::cloneReportable(const iVariantReportable& reportable, i32& code) noexcept
{
    if (code < 0) return nullptr;
    const auto* cloneable =
        checkedCast<nQZORB100::iCloneable>(static_cast<const nQZORB100::tObject*>(&reportable), code);
    if (cloneable == nullptr) return nullptr;
    nQZORB100::iCloneable* copy = cloneable->clone(code);
    if (copy != nullptr && copy->getTObjectClass(code).getLibrary() == nullptr) {
        // Record the handle that names the module implementing the class.
        const tString name = copy->getClass(code).getName(code);
        copy->setTObjectClass(nQZORB100::tClass::forName(name, code), code);
    }
    iVariantReportable* result = checkedCast<iVariantReportable>(copy, code);
    if (result == nullptr) {
        i32 deleteCode = 0;
        deleteThroughClass(copy, deleteCode);
        mergeStatusCode(code, deleteCode);
    }
    return result;
}

tReportItem::tReportItem() noexcept = default;

tReportItem::tReportItem(i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept
    : _usageType(usageType)
{
    i32 code = status.getCode();
    _reportable = cloneReportable(reportable, code);
    TALVEN_RECORD_CODE(status, code);
}

tReportItem::tReportItem(const tReportItem& other) noexcept : nQZORB100::tObject() { *this = other; }

tReportItem& tReportItem::operator=(const tReportItem& other) noexcept
{
    if (this == &other) return *this;
    static_cast<nQZORB100::tObject&>(*this) = static_cast<const nQZORB100::tObject&>(other);
    _usageType = other._usageType;
    // The item becomes what it is assigned from, history included: its own
    // status is the source's, and a failure to clone the reportable again is
    // added to it. So items moved inside the list always hold what they were
    // moved from, and a failure stays with the item it damaged.
    _status = other._status;
    i32 code = 0;
    _destroyReportable(code);
    if (other._reportable != nullptr) _reportable = cloneReportable(*other._reportable, code);
    TALVEN_RECORD_CODE(_status, code);
    return *this;
}

tReportItem::~tReportItem()
{
    i32 code = 0;
    _destroyReportable(code);
}

void tReportItem::_destroyReportable(i32& code) noexcept
{
    if (_reportable == nullptr) return;
    deleteThroughClass(_reportable, code);
    _reportable = nullptr;
}

nQZORB100::iCloneable* tReportItem::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tReportItem& copy, i32& code) noexcept {
        mergeStatusCode(code, copy._status.getCode());
        if (code < 0) return;
        copy = *this;
        mergeStatusCode(code, copy._status.getCode());
    });
}

void tReportItem::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writer.writeI32(_usageType, status);
    writer.writeU32(_reportable != nullptr ? 1u : 0u, status);
    if (_reportable != nullptr) writer.writeObject(_reportable, status);
}

void tReportItem::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    mergeStatusCode(status, _status.getCode());
    if (status < 0) return;
    _destroyReportable(status);
    reader.readI32(_usageType, status);
    u32 present = 0;
    reader.readU32(present, status);
    if (status < 0 || status == kStatusReaderStop || present != 1) return;
    // The nested object is read on a private code: the broker's -88302 for a
    // reportable it could not give is not passed on.
    i32 code = status;
    nQZORB100::tObject* object = reader.readObject(code);
    _reportable = checkedCast<iVariantReportable>(object, code);
    if (_reportable == nullptr && object != nullptr) {
        i32 deleteCode = 0;
        deleteThroughClass(object, deleteCode);
        mergeStatusCode(code, deleteCode);
    }
    if (code == kStatusNestedObjectFailed) return;
    mergeStatusCode(status, code);
}

TALVEN_REGISTER_LIBRARY_CLASS(tReportItem, "nTALVEN100::tReportItem")

}  // namespace nTALVEN100
