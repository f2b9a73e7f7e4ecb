#pragma once
#include <qzorb/guid.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A list of GUIDs, each rendered by the translator's translateGUID, with the
// list separator between two of them.
//
// Registered as "nTALVEN100::tGUIDReportable". Stream layout: the number of
// GUIDs (u32), then each GUID as it writes itself (tGUID::writeExternal).
class TALVEN_API tGUIDReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tGUIDReportable, iVariantReportable)

    // No GUIDs (the class factory uses this one).
    tGUIDReportable() noexcept;
    explicit tGUIDReportable(tStatus2& status) noexcept;
    // The one GUID; with an error on entry the list stays empty.
    tGUIDReportable(const nQZORB100::tGUID& guid, tStatus2& status) noexcept;
    // A copy of the GUIDs, whatever the status holds.
    tGUIDReportable(const tVector<nQZORB100::tGUID>& guids, tStatus2& status) noexcept;
    ~tGUIDReportable() override;

    // The status is not used.
    const tVector<nQZORB100::tGUID>& getGUIDs(tStatus2& status) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    // The same GUIDs in the same order, all 16 bytes of each.
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the GUIDs by those read, or changes nothing when the read fails.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    tVector<nQZORB100::tGUID> _guids;
};

}  // namespace nTALVEN100
