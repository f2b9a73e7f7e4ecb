#pragma once
#include <qzorb/interfaces.h>
#include <talvenp/classPattern.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// One item of a status description: the caller's usage type and the item's own
// clone of a reportable (null when there is none, or when cloning or reading it
// failed). The item's own status keeps the failures of copying it inside the
// list: every copy clones the reportable again, and the description merges the
// statuses of the items an operation copied.
//
// Registered as "nTALVEN100::tReportItem"; written field by field inside the
// description's stream: usage type (i32), 1 or 0 for a reportable (u32), and the
// reportable as a nested object.
class tReportItem : public virtual nQZORB100::iCloneableExternalizable {
public:
    TALVEN_CLASS_PATTERN(tReportItem, nQZORB100::iCloneableExternalizable)

    enum : i32 { kNoUsageType = -1 };

    // Usage type -1, no reportable, success.
    tReportItem() noexcept;
    // The usage type and a clone of the reportable, made with the caller's status
    // (nothing is cloned when it holds an error); failures reach that status and
    // leave the item without reportable.
    tReportItem(i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept;
    tReportItem(const tReportItem& other) noexcept;
    // Takes the other's usage type, a clone of its reportable and its own status,
    // to which a failure of the clone is added.
    tReportItem& operator=(const tReportItem& other) noexcept;
    ~tReportItem() override;

    i32 getUsageType() const noexcept { return _usageType; }
    const iVariantReportable* getReportable() const noexcept { return _reportable; }
    const tStatus2& getStatus() const noexcept { return _status; }

    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // A nested reportable that the broker cannot give (-88302) leaves the item
    // without reportable and is not passed on.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

    // A clone of the reportable as a reportable, with its class looked up by name
    // when the broker recorded it without module; null (the reason in the code)
    // when the code holds an error, the object is not cloneable, cloning fails or
    // the clone is not a reportable.
    static iVariantReportable* cloneReportable(const iVariantReportable& reportable, i32& code) noexcept;

private:
    void _destroyReportable(i32& code) noexcept;

    i32 _usageType = kNoUsageType;
    iVariantReportable* _reportable = nullptr;
    tStatus2 _status;
};

}  // namespace nTALVEN100
