/*
 * Keeps an ordered list of report items and edits, searches, renders, compares, copies and streams
 * it. The editing, lookup and report methods do nothing once the caller's status is fatal, so a
 * run of calls can be made and the status tested at the end. Copying an item clones its
 * reportable, which can fail without a return value; each edit that can copy items therefore
 * checks the list for a lost allocation and then merges the statuses of the items it may have
 * copied. Those failures go to the caller's status, while the object's own status is written only
 * by the constructor and by assignFrom, which clone uses to fill the copy.
 */
#include "status/tStatus2DescriptionImplementation.h"

#include <qzorb/stream.h>
#include <qzpal/memory.h>

#include "status/classRegistration.h"
#include "status/recordCode.h"
#include "status/reportableSupport.h"

#include <cstring>
#include <new>

namespace nTALVEN100 {

namespace {

// The least an item takes in a stream: its usage type and its presence flag.
constexpr u32 kEncodedSizeItemMinimum = nQZORB100::kEncodedSizeI32 + nQZORB100::kEncodedSizeU32;

// The name of the item's reportable's class without a copy ("" without reportable).
const char* reportableClassName(const tReportItem& item, i32& code) noexcept
{
    if (item.getReportable() == nullptr) return "";
    // The handle refers to the class's registration record, which outlives it.
    return item.getReportable()->getClass(code).getNameText();
}

}  // namespace

tStatus2DescriptionImplementation::tStatus2DescriptionImplementation() noexcept { _checkList(_status); }

tStatus2DescriptionImplementation::~tStatus2DescriptionImplementation() = default;

tStatus2DescriptionImplementation* tStatus2DescriptionImplementation::create(tStatus2& status) noexcept
{
    i32 code = 0;
    void* storage = _memNewUsingCRT(sizeof(tStatus2DescriptionImplementation), kMemFlagsLongLived, &code);
    if (storage == nullptr) {
        TALVEN_RECORD_CODE(status, code);
        return nullptr;
    }
    // The object is built in storage that came from the platform allocator, so it must end through
    // destroy, which runs the destructor and gives the storage back separately; a plain delete
    // would not match.
    auto* implementation = ::new (storage) tStatus2DescriptionImplementation();
    // A failure in the constructor does not make the result null. The caller learns of it only
    // from the status and still has an object to destroy.
    status.merge(implementation->_status);
    return implementation;
}

void tStatus2DescriptionImplementation::destroy(tStatus2DescriptionImplementation* implementation) noexcept
{
    if (implementation == nullptr) return;
    implementation->~tStatus2DescriptionImplementation();
    _memDelete(implementation);
}

// Turns the list's allocation flag into a recorded code. The edits call it straight after changing
// the list, because they take no result from the list call itself.
void tStatus2DescriptionImplementation::_checkList(tStatus2& status) const noexcept
{
    if (_items.allocationFailed()) TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
}

// Merges the statuses from one position to the end. A start equal to the size merges nothing, as
// after the last item has been removed.
void tStatus2DescriptionImplementation::_mergeItemStatuses(std::size_t from, tStatus2& status) const noexcept
{
    for (std::size_t index = from; index < _items.size(); ++index) status.merge(_items[index].getStatus());
}

void tStatus2DescriptionImplementation::addItem(i32 usageType, const iVariantReportable& reportable,
                                                tStatus2& status) noexcept
{
    if (status.isFatal()) return;
    const std::size_t capacity = _items.capacity();
    {
        const tReportItem item(usageType, reportable, status);
        _items.push_back(item);
    }
    // This must come before the size is used below: if the append failed, the last position need
    // not be the new item's.
    _checkList(status);
    if (status.isFatal()) return;
    // Growing the storage copied every item; otherwise only the new one was copied.
    _mergeItemStatuses(_items.capacity() != capacity ? 0 : _items.size() - 1, status);
}

void tStatus2DescriptionImplementation::insertItem(u32 index, i32 usageType, const iVariantReportable& reportable,
                                                   tStatus2& status) noexcept
{
    if (status.isFatal()) return;
    // An index past the end appends instead of failing, unlike in replaceItem and removeItem:
    // index 9 in a list of 3 puts the item at position 3.
    if (index >= _items.size()) {
        addItem(usageType, reportable, status);
        return;
    }
    const std::size_t capacity = _items.capacity();
    {
        const tReportItem item(usageType, reportable, status);
        _items.insert(index, item);
    }
    _checkList(status);
    if (status.isFatal()) return;
    // Without growth the items before the index stay where they are, so the merge starts at the
    // new item and takes in those moved behind it: an insert at 2 into 5 items merges positions 2
    // to 5.
    _mergeItemStatuses(_items.capacity() != capacity ? 0 : index, status);
}

void tStatus2DescriptionImplementation::replaceItem(u32 index, i32 usageType, const iVariantReportable& reportable,
                                                    tStatus2& status) noexcept
{
    if (status.isFatal()) return;
    if (index >= _items.size()) {
        TALVEN_RECORD_CODE(status, kStatusIndexOutOfRange);
        return;
    }
    {
        const tReportItem item(usageType, reportable, status);
        _items[index] = item;
    }
    _checkList(status);
    // Assigning over one item moves no others, so only its status can have changed.
    if (!status.isFatal()) status.merge(_items[index].getStatus());
}

void tStatus2DescriptionImplementation::removeItem(u32 index, tStatus2& status) noexcept
{
    if (status.isFatal()) return;
    if (index >= _items.size()) {
        TALVEN_RECORD_CODE(status, kStatusIndexOutOfRange);
        return;
    }
    _items.erase(index);
    _checkList(status);
    // The items behind the removed one were copied up by one place; a copy whose
    // reportable could not be cloned again is reported, not lost in silence.
    if (!status.isFatal()) _mergeItemStatuses(index, status);
}

void tStatus2DescriptionImplementation::makeEmpty(tStatus2& status) noexcept
{
    if (!status.isFatal()) _items.clear();
}

i32 tStatus2DescriptionImplementation::getUsageTypeAt(u32 index, tStatus2& status) const noexcept
{
    if (status.isFatal()) return tReportItem::kNoUsageType;
    if (index < _items.size()) return _items[index].getUsageType();
    TALVEN_RECORD_CODE(status, kStatusIndexOutOfRange);
    return tReportItem::kNoUsageType;
}

const iVariantReportable* tStatus2DescriptionImplementation::getReportableAt(u32 index, tStatus2& status) const noexcept
{
    // A null result has three causes: a status that was already fatal, an index out of range, or
    // an item without a reportable. The last records no error, so the status alone does not tell
    // them apart.
    if (status.isFatal()) return nullptr;
    if (index < _items.size()) return _items[index].getReportable();
    TALVEN_RECORD_CODE(status, kStatusIndexOutOfRange);
    return nullptr;
}

void tStatus2DescriptionImplementation::getClassNameAt(u32 index, tString& className, tStatus2& status) const noexcept
{
    if (status.isFatal()) return;
    if (index >= _items.size()) {
        TALVEN_RECORD_CODE(status, kStatusIndexOutOfRange);
        return;
    }
    // The call works on a plain code that starts from the status's present one; the outcome is
    // recorded back before the name is used. The caller's string stays untouched on every failure
    // up to the assignment.
    i32 code = status.getCode();
    const char* name = reportableClassName(_items[index], code);
    TALVEN_RECORD_CODE(status, code);
    if (status.isFatal()) return;
    if (!className.assign(name)) TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
}

// Returns 1 and sets foundIndex at the first match from startIndex on, else returns 0 and leaves
// foundIndex as it was. To go on searching, pass the found index plus 1: with usage types 5, 7, 5,
// a search for 5 from 0 finds 0, and from 1 finds 2.
template <class Match>
u32 tStatus2DescriptionImplementation::_find(u32& foundIndex, tStatus2& status, u32 startIndex,
                                             Match&& match) const noexcept
{
    if (status.isFatal()) return 0;
    for (std::size_t index = startIndex; index < _items.size(); ++index) {
        if (match(_items[index])) {
            foundIndex = static_cast<u32>(index);
            return 1;
        }
    }
    return 0;
}

u32 tStatus2DescriptionImplementation::findUsageType(i32 usageType, u32& foundIndex, tStatus2& status,
                                                     u32 startIndex) const noexcept
{
    return _find(foundIndex, status, startIndex,
                 [usageType](const tReportItem& item) { return item.getUsageType() == usageType; });
}

u32 tStatus2DescriptionImplementation::findClass(const nQZORB100::tClass& reportableClass, u32& foundIndex,
                                                 tStatus2& status, u32 startIndex) const noexcept
{
    return _find(foundIndex, status, startIndex, [&](const tReportItem& item) {
        if (item.getReportable() == nullptr) return false;
        i32 code = status.getCode();
        const nQZORB100::tClass itemClass = item.getReportable()->getClass(code);
        TALVEN_RECORD_CODE(status, code);
        // A null class matches nothing, not even another null class.
        return !itemClass.isNull() && !reportableClass.isNull() && itemClass == reportableClass;
    });
}

u32 tStatus2DescriptionImplementation::findClassName(const tString& className, u32& foundIndex, tStatus2& status,
                                                     u32 startIndex) const noexcept
{
    return _find(foundIndex, status, startIndex, [&](const tReportItem& item) {
        i32 code = status.getCode();
        const char* name = reportableClassName(item, code);
        TALVEN_RECORD_CODE(status, code);
        // The lengths are compared first, so that memcmp stays within both strings and a mere
        // prefix does not match.
        return std::strlen(name) == className.size() && std::memcmp(name, className.c_str(), className.size()) == 0;
    });
}

void tStatus2DescriptionImplementation::_renderItem(const tReportItem& item, const iReportableTranslator& translator,
                                                    tWideString& report, tStatus2& status) const noexcept
{
    if (item.getReportable() == nullptr) return;
    // The text is built apart from the report, starting with the label, and joined to it only at
    // the end, so an item that fails fatally leaves no partial text there.
    tWideString text = translator.getUsageTypeLabel(item.getUsageType(), status);
    checkText(text, status);
    item.getReportable()->generateReport(translator, text, status);
    if (!status.isFatal()) appendToReport(report, text, status);
}

void tStatus2DescriptionImplementation::generateReport(const iReportableTranslator& translator, tWideString& report,
                                                       tStatus2& status) const noexcept
{
    if (status.isFatal() || _items.empty()) return;
    const tWideString separator = translator.getReportItemSeparator(status);
    checkText(separator, status);
    for (std::size_t index = 0; index < _items.size() && !status.isFatal(); ++index) {
        _renderItem(_items[index], translator, report, status);
        // The separator goes between items, so 3 items get 2. It depends on the position alone: an
        // item without a reportable adds no text, but its separator is still written.
        if (index + 1 < _items.size() && !status.isFatal()) appendToReport(report, separator, status);
    }
}

// Order counts, and the two objects' own statuses are not compared.
bool tStatus2DescriptionImplementation::isEqual(const tStatus2DescriptionImplementation& other) const noexcept
{
    if (_items.size() != other._items.size()) return false;
    tStatus2 status;  // comparing reports to no caller
    for (std::size_t index = 0; index < _items.size(); ++index) {
        const tReportItem& mine = _items[index];
        const tReportItem& theirs = other._items[index];
        if (mine.getUsageType() != theirs.getUsageType()) return false;
        // Once both are known to be null or both set, the next test needs to check only one before
        // it uses the other.
        if ((mine.getReportable() == nullptr) != (theirs.getReportable() == nullptr)) return false;
        if (mine.getReportable() != nullptr && mine.getReportable()->isEquivalent(*theirs.getReportable(), status) == 0)
            return false;
    }
    return true;
}

void tStatus2DescriptionImplementation::assignFrom(const tStatus2DescriptionImplementation& source) noexcept
{
    if (this == &source) return;
    // Copies just the base object's state; this class's own assignment is deleted, and the members
    // are handled one by one below.
    static_cast<nQZORB100::tObject&>(*this) = static_cast<const nQZORB100::tObject&>(source);
    _items = source._items;
    _checkList(_status);
    _mergeItemStatuses(0, _status);
    _status.merge(source._status);
}

nQZORB100::iCloneable* tStatus2DescriptionImplementation::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tStatus2DescriptionImplementation& copy, i32& code) noexcept {
        // A copy whose constructor already failed is not filled. After filling, its status is
        // merged again, since assignFrom reports only there.
        mergeStatusCode(code, copy._status.getCode());
        if (code < 0) return;
        copy.assignFrom(*this);
        mergeStatusCode(code, copy._status.getCode());
    });
}

void tStatus2DescriptionImplementation::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writeListBody(writer, _items, status,
                  [&](const tReportItem& item, i32& code) { item.writeExternal(writer, code); });
}

void tStatus2DescriptionImplementation::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    mergeContainerFailure(_items, status);
    mergeStatusCode(status, _status.getCode());
    u32 count = 0;
    if (!readListCount(reader, count, kEncodedSizeItemMinimum, status)) return;
    // The old items go only after the count has been read, so a failed count leaves the list as it
    // was. Emptying before the resize makes every item start fresh instead of keeping old content.
    _items.clear();
    if (!_items.resize(count)) mergeStatusCode(status, kStatusOutOfMemory);
    if (status < 0) {
        _items.clear();
        return;
    }
    for (std::size_t index = 0; index < _items.size(); ++index) {
        _items[index].readExternal(reader, status);
        mergeStatusCode(status, _items[index].getStatus().getCode());
        // The stop code ends the loop as an error does, but is tested by itself beside the sign
        // test. The item being read and those after it are dropped: with a count of 5 and a stop
        // at index 2, items 0 and 1 remain.
        if (status < 0 || status == kStatusReaderStop) {
            _items.resize(index);
            return;
        }
    }
}

TALVEN_REGISTER_LIBRARY_CLASS(tStatus2DescriptionImplementation, "nTALVEN100::tStatus2DescriptionImplementation")

}  // namespace nTALVEN100
