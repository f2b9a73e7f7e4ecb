#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// Property IDs for the translator to name (translatePropertyID). Rendered like
// the values of tEnumPropertyReportable: empty texts are left out, and the value
// prefix is written just before the first text that is not empty.
//
// Registered as "nTALVEN100::tPropertyIDReportable". Stream layout: the number
// of IDs (u32), each ID (i32) - the layout of tIntrinsicTypeReportable<i32>,
// from which only the class name tells it apart; the two are never equivalent.
class TALVEN_API tPropertyIDReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tPropertyIDReportable, iVariantReportable)

    // No IDs (the class factory uses this one).
    tPropertyIDReportable() noexcept;
    explicit tPropertyIDReportable(tStatus2& status) noexcept;
    // The one ID; with an error on entry the list stays empty.
    tPropertyIDReportable(i32 propertyID, tStatus2& status) noexcept;
    // A copy of the IDs, whatever the status holds.
    tPropertyIDReportable(const tVector<i32>& propertyIDs, tStatus2& status) noexcept;
    ~tPropertyIDReportable() override;

    // The IDs; the status is not used.
    const tVector<i32>& getData(tStatus2& status) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the IDs by those read, or changes nothing when the read fails.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    tVector<i32> _propertyIDs;
};

}  // namespace nTALVEN100
