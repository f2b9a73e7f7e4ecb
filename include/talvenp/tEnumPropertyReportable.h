#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iVariantReportable.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// Enumerated values of one property, for the translator to name: each value is
// rendered by translateEnumPropertyValue(propertyID, value). The numbers mean
// nothing to the library. A value whose text comes out empty is left out with
// no separator of its own, and the value prefix is written just before the first
// text that is not empty, so that a list whose texts are all empty adds nothing.
// The separator follows every written text that is not the list's last element
// (so a list whose last text is empty ends with a separator).
//
// Registered as "nTALVEN100::tEnumPropertyReportable". Stream layout: the
// property ID (i32), the number of values (u32), each value (i32).
class TALVEN_API tEnumPropertyReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tEnumPropertyReportable, iVariantReportable)

    // Property ID 0, no values (the class factory uses this one).
    tEnumPropertyReportable() noexcept;
    explicit tEnumPropertyReportable(tStatus2& status) noexcept;
    // The property and its one value; with an error on entry the list stays empty.
    tEnumPropertyReportable(i32 propertyID, i32 propertyValue, tStatus2& status) noexcept;
    // The property and a copy of the values, whatever the status holds.
    tEnumPropertyReportable(i32 propertyID, const tVector<i32>& propertyValues, tStatus2& status) noexcept;
    ~tEnumPropertyReportable() override;

    // The status is not used.
    i32 getPropertyID(tStatus2& status) const noexcept;
    const tVector<i32>& getPropertyValues(tStatus2& status) const noexcept;

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override;
    // The same property ID and the same values in the same order.
    u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept override;
    nQZORB100::iCloneable* clone(i32& status) const noexcept override;
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override;
    // Replaces the property ID and the values by those read, or changes nothing
    // when the read fails. When the reader answers the count with its warning
    // 88800, the property ID read is kept and the values stay as they were.
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override;

private:
    i32 _propertyID = 0;
    tVector<i32> _propertyValues;
};

}  // namespace nTALVEN100
