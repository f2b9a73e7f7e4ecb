#pragma once
#include <qzorb/object.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

class tStatus2DescriptionImplementation;

// A status description: an ordered list of report items that explains a status
// in words. Each item pairs a usage type, a number chosen by the caller that
// says what the item is (its label comes from the translator's
// getUsageTypeLabel), with a reportable that holds the item's values. The
// description keeps its own clone of every reportable it is given; the caller's
// object stays the caller's.
//
// A status carries a clone of a description (tStatus2::setDescription). Objects
// that the broker makes (clone, reading a stream) and objects made with new live
// in the status-description heap; one may also be a local or a member.
//
// Every operation reports into the caller's status. Without an implementation
// object (its allocation failed) every operation sets -50150 and gives its
// default result. Indexes are 0-based; -88600 for an index that is not below
// the item count, except that inserting there appends. Once the list has failed
// to get memory, every add, insert, replace and remove reports -50352 again.
//
// Registered as "nTALVEN100::tStatus2Description". Stream layout: the item
// count (u32), then for each item its usage type (i32), 1 or 0 for whether it
// has a reportable (u32), and the reportable as a nested object when it has one.
class TALVEN_API tStatus2Description : public iStatus2Description {
public:
    TALVEN_CLASS_PATTERN_ON_HEAP(tStatus2Description, iStatus2Description)

    // The usage type of the line-break items of addNewline.
    enum : i32 { kUsageTypeNewline = 223 };

    // Reports nothing.
    tStatus2Description() noexcept;
    // -50352 when the implementation object or its empty list cannot get memory.
    explicit tStatus2Description(tStatus2& status) noexcept;
    tStatus2Description(const tStatus2Description&) = delete;
    tStatus2Description& operator=(const tStatus2Description&) = delete;
    ~tStatus2Description() override;

    // The same items in the same order: equal usage types, and both without
    // reportable or with equivalent reportables. False when either description
    // has no implementation object (so such a description equals none, not even
    // itself). No status is changed.
    bool operator==(const tStatus2Description& other) const noexcept;
    bool operator!=(const tStatus2Description& other) const noexcept { return !(*this == other); }

    // Appends an item with a clone of the reportable. When cloning fails the item
    // is appended without reportable and the status holds the failure.
    void addReportItem(i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept;
    // Appends a heading item (a title reportable).
    void addHeader(i32 usageType, tStatus2& status) noexcept;
    // Appends a line-break item: usage type 223, a white-space reportable.
    void addNewline(tStatus2& status) noexcept;

    // The item count, whatever the status holds.
    u32 getNumberOfReportItems(tStatus2& status) const noexcept;
    // -1 with an error on entry or for a bad index.
    i32 getUsageTypeAtIndex(u32 index, tStatus2& status) const noexcept;
    // The class name of the item's reportable ("" when it has none); the output
    // is unchanged with an error on entry or for a bad index.
    void getReportableClassNameAtIndex(u32 index, tString& className, tStatus2& status) const noexcept;
    // The item's reportable, lent out until the description next changes; null
    // when it has none, with an error on entry, or for a bad index.
    const iVariantReportable* getReportablePtrAtIndex(u32 index, tStatus2& status) const noexcept;

    // Searches from startIndex onwards: 1 and the index of the first match in
    // foundIndex, or 0 with foundIndex unchanged. A start at or past the end, or
    // an error on entry, gives 0 without an error.
    u32 findMatchingUsageType(i32 usageType, u32& foundIndex, tStatus2& status, u32 startIndex = 0) const noexcept;
    // An item whose reportable's class is the one named by the handle.
    u32 findMatchingReportable(const nQZORB100::tClass& reportableClass, u32& foundIndex, tStatus2& status,
                               u32 startIndex = 0) const noexcept;
    // An item whose reportable's class name is the name, byte for byte; the
    // empty name finds an item without reportable.
    u32 findMatchingReportable(const tString& className, u32& foundIndex, tStatus2& status,
                               u32 startIndex = 0) const noexcept;

    void removeReportItemAtIndex(u32 index, tStatus2& status) noexcept;
    void replaceReportItemAtIndex(u32 index, i32 usageType, const iVariantReportable& reportable,
                                  tStatus2& status) noexcept;
    // Inserts before the item at the index; at or past the end it appends.
    void insertReportItemAtIndex(u32 index, i32 usageType, const iVariantReportable& reportable,
                                 tStatus2& status) noexcept;
    // Removes every item (nothing with an error on entry).
    void makeEmpty(tStatus2& status) noexcept;

    // Appends the whole report: for each item that has a reportable, its label
    // followed by the reportable's text; the translator's item separator between
    // two items. Nothing (and no call of the translator) for an empty description
    // or with an error on entry. When an item fails, its text is dropped and the
    // report keeps what came before it.
    void generateReport(const iReportableTranslator& translator, tWideString& report, tStatus2& status) const noexcept;

    // A new equal description whose reportables are clones of these, or null.
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the items by those read. A count that fails leaves the items as
    // they were; a failure at an item leaves the items read before it. A nested
    // reportable the broker cannot give (-88302) leaves its item without
    // reportable and is not reported.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

    // The implementation object, or null when its allocation failed.
    const tStatus2DescriptionImplementation* getImplementation() const noexcept { return _implementation; }

private:
    tStatus2DescriptionImplementation* _implementation = nullptr;
};

}  // namespace nTALVEN100
