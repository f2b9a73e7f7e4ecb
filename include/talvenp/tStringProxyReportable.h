#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// Texts that are not stored in the status but named by numeric string IDs. At
// report time each ID becomes text through a converter, an object-broker class
// registered under the lookup class name (see iStringIDToWideStringConverter.h);
// one converter is made for each report and destroyed right after. Without a
// lookup class name the IDs are rendered as numbers (translateI32).
//
// Registered as "nTALVEN100::tStringProxyReportable". Stream layout: the lookup
// class name (string), the number of IDs (u32), each ID (i32).
class TALVEN_API tStringProxyReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tStringProxyReportable, iVariantReportable)

    // Empty name, no IDs; an allocation failure is only recorded in the fields.
    tStringProxyReportable() noexcept;
    // Empty name, no IDs; -50352 when either field failed to get memory.
    explicit tStringProxyReportable(tStatus2& status) noexcept;
    // The name and the one ID; with an error on entry the list stays empty.
    tStringProxyReportable(i32 stringID, const tString& lookupClassName, tStatus2& status) noexcept;
    // The name and the IDs, copied whatever the status holds.
    tStringProxyReportable(const tVector<i32>& stringIDs, const tString& lookupClassName, tStatus2& status) noexcept;
    ~tStringProxyReportable() override;

    // The status is not used.
    const tVector<i32>& getStringIDs(tStatus2& status) const noexcept;
    const tString& getLookupClassName(tStatus2& status) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    // Same IDs in the same order and the same lookup class name, letter case counting.
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    void _checkFields(tStatus2& status) const noexcept;

    tString _lookupClassName;
    tVector<i32> _stringIDs;
};

}  // namespace nTALVEN100
