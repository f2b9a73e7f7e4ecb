#pragma once
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A line break or other spacing: no data, renders nothing, so an item with it
// renders as its usage-type label alone (a description's addNewline uses the
// usage type 223). Any two are equivalent; never equivalent to a title.
// Registered as "nTALVEN100::tWhiteSpaceReportable"; it occupies no room in a
// stream beyond what the broker writes for a nested object.
class TALVEN_API tWhiteSpaceReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tWhiteSpaceReportable, iVariantReportable)

    tWhiteSpaceReportable() noexcept;
    // The same as the default constructor; the status is not used.
    explicit tWhiteSpaceReportable(tStatus2& status) noexcept;
    ~tWhiteSpaceReportable() override;

    // Does nothing.
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    // Nothing is written or read.
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;
};

}  // namespace nTALVEN100
