/*
 * Reports a list of GUIDs as a value list, with the translator supplying the text of each one. The
 * list work is done by shared helpers, and the code here says only how a single GUID is
 * translated, written and read. A stream holds the count and then each GUID in the encoding of its
 * own writeExternal, which its readExternal must match.
 */
#include <talvenp/tGUIDReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueListSupport.h"

namespace nTALVEN100 {

using nQZORB100::tGUID;

namespace {
// A GUID takes four u32 values in a stream.
constexpr u32 kEncodedSizeGUID = 4 * nQZORB100::kEncodedSizeU32;
}  // namespace

tGUIDReportable::tGUIDReportable() noexcept = default;

tGUIDReportable::tGUIDReportable(tStatus2& status) noexcept { checkList(_guids, status); }

// A single GUID is stored as a list of one, so later steps have no separate case for it.
tGUIDReportable::tGUIDReportable(const tGUID& guid, tStatus2& status) noexcept { startListWith(_guids, guid, status); }

tGUIDReportable::tGUIDReportable(const tVector<tGUID>& guids, tStatus2& status) noexcept : _guids(guids)
{
    checkList(_guids, status);
}

// Each GUID goes through its virtual destructor as the list is released.
tGUIDReportable::~tGUIDReportable() = default;

// The reference is to the object's own list, so it must not be used after the object is gone.
const tVector<tGUID>& tGUIDReportable::getGUIDs(tStatus2&) const noexcept { return _guids; }

void tGUIDReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                     tStatus2& status) const noexcept
{
    // Two GUIDs give the prefix, the first text, the separator and the second text. An empty list
    // gives the prefix and, when the translator offers one, the empty container text.
    renderValueList(translator, report, status, _guids.size(),
                    [&](std::size_t index) { return translator.translateGUID(_guids[index], status); });
}

u32 tGUIDReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tGUIDReportable* peer = equivalencePeer(*this, other, status);
    return peer != nullptr && equalLists(_guids, peer->_guids) ? 1u : 0u;
}

nQZORB100::iCloneable* tGUIDReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status,
                        [this](tGUIDReportable& copy, i32& code) noexcept { copyListInto(_guids, copy._guids, code); });
}

void tGUIDReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writeListBody(writer, _guids, status, [&](const tGUID& guid, i32& code) { guid.writeExternal(writer, code); });
}

void tGUIDReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    // The element size lets a count be held against the data left: a count of 10 stands for 40 u32
    // values.
    readWholeList(reader, _guids, kEncodedSizeGUID, status,
                  [&](tGUID& guid, i32& code) { guid.readExternal(reader, code); });
}

TALVEN_REGISTER_LIBRARY_CLASS(tGUIDReportable, "nTALVEN100::tGUIDReportable")

}  // namespace nTALVEN100
