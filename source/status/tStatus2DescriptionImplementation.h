#pragma once
#include <qzorb/interfaces.h>
#include <qzpal/containers.h>
#include <talvenp/classPattern.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

#include "status/tReportItem.h"

namespace nTALVEN100 {

// The list of report items behind a tStatus2Description, with the operations
// the description passes on to it. Its own status keeps the allocation failures
// of its list and the failures merged from its items.
//
// Registered as "nTALVEN100::tStatus2DescriptionImplementation".
class tStatus2DescriptionImplementation : public virtual nQZORB100::iCloneableExternalizable {
public:
    TALVEN_CLASS_PATTERN(tStatus2DescriptionImplementation, nQZORB100::iCloneableExternalizable)

    // An empty list; -50352 in the own status when even that failed.
    tStatus2DescriptionImplementation() noexcept;
    tStatus2DescriptionImplementation(const tStatus2DescriptionImplementation&) = delete;
    tStatus2DescriptionImplementation& operator=(const tStatus2DescriptionImplementation&) = delete;
    ~tStatus2DescriptionImplementation() override;

    // Makes one in platform memory (flags 4); null with the allocator's code
    // recorded on the status. The new object's own status is merged into it.
    static tStatus2DescriptionImplementation* create(tStatus2& status) noexcept;
    // Destroys one made by create.
    static void destroy(tStatus2DescriptionImplementation* implementation) noexcept;

    const tStatus2& getStatus() const noexcept { return _status; }
    std::size_t getItemCount() const noexcept { return _items.size(); }
    const tReportItem& getItem(std::size_t index) const noexcept { return _items[index]; }

    void addItem(i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept;
    void insertItem(u32 index, i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept;
    void replaceItem(u32 index, i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept;
    void removeItem(u32 index, tStatus2& status) noexcept;
    void makeEmpty(tStatus2& status) noexcept;

    i32 getUsageTypeAt(u32 index, tStatus2& status) const noexcept;
    const iVariantReportable* getReportableAt(u32 index, tStatus2& status) const noexcept;
    void getClassNameAt(u32 index, tString& className, tStatus2& status) const noexcept;

    u32 findUsageType(i32 usageType, u32& foundIndex, tStatus2& status, u32 startIndex) const noexcept;
    u32 findClass(const nQZORB100::tClass& reportableClass, u32& foundIndex, tStatus2& status,
                  u32 startIndex) const noexcept;
    u32 findClassName(const tString& className, u32& foundIndex, tStatus2& status, u32 startIndex) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report, tStatus2& status) const noexcept;
    bool isEqual(const tStatus2DescriptionImplementation& other) const noexcept;
    // Makes this a copy of the source: object state, items (each reportable
    // cloned again) and the source's own status.
    void assignFrom(const tStatus2DescriptionImplementation& source) noexcept;

    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    void _checkList(tStatus2& status) const noexcept;
    void _mergeItemStatuses(std::size_t from, tStatus2& status) const noexcept;
    template <class Match>
    u32 _find(u32& foundIndex, tStatus2& status, u32 startIndex, Match&& match) const noexcept;
    void _renderItem(const tReportItem& item, const iReportableTranslator& translator, tWideString& report,
                     tStatus2& status) const noexcept;

    tVector<tReportItem> _items;
    tStatus2 _status;
};

}  // namespace nTALVEN100
