#pragma once
#include <qzpal/containers.h>
#include <qzpal/timeabsolute.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A list of absolute times. Only a translator that offers the extension
// iReportableTranslatorTimeAbsolute can render them: without it a list of times
// adds nothing to the report (and that is no error), while an empty list still
// gets the empty-container text when the translator offers that extension.
//
// Registered as "nTALVEN100::tSSTimeAbsoluteReportable". Stream layout: the
// number of times (u32), then for each time its four 32-bit words with the
// highest address first (word 4, 3, 2, 1), each as a u32.
class TALVEN_API tSSTimeAbsoluteReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tSSTimeAbsoluteReportable, iVariantReportable)

    // No times (the class factory uses this one).
    tSSTimeAbsoluteReportable() noexcept;
    explicit tSSTimeAbsoluteReportable(tStatus2& status) noexcept;
    // The one time; with an error on entry the list stays empty.
    tSSTimeAbsoluteReportable(const tSSTimeAbsolute& time, tStatus2& status) noexcept;
    // A copy of the times, whatever the status holds.
    tSSTimeAbsoluteReportable(const tVector<tSSTimeAbsolute>& times, tStatus2& status) noexcept;
    ~tSSTimeAbsoluteReportable() override;

    // The status is not used.
    const tVector<tSSTimeAbsolute>& getAbsoluteTimes(tStatus2& status) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    // The same times in the same order, all four words of each.
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the times by those read, or changes nothing when the read fails.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    tVector<tSSTimeAbsolute> _absoluteTimes;
};

}  // namespace nTALVEN100
