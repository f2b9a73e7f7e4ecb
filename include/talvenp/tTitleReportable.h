#pragma once
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// A heading: no data; its report is whatever the translator's finishValuePrefix
// adds, so an item with it renders as its usage-type label and that. Any two
// titles are equivalent. Registered as "nTALVEN100::tTitleReportable"; it
// occupies no room in a stream beyond what the broker writes for a nested object.
class TALVEN_API tTitleReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tTitleReportable, iVariantReportable)

    tTitleReportable() noexcept;
    // The same as the default constructor; the status is not used.
    explicit tTitleReportable(tStatus2& status) noexcept;
    ~tTitleReportable() override;

    // Calls finishValuePrefix, even when the status holds an error.
    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    // Nothing is written or read.
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;
};

}  // namespace nTALVEN100
