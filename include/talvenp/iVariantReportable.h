#pragma once
#include <qzorb/interfaces.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// The abstract base of every reportable: a small typed value object that a
// status description holds in its report items. A reportable can be cloned,
// compared, written to and read from an object stream, and rendered into a
// report through a caller's translator. It only ever appends to the report it
// is given, and every word it appends comes from the translator.
//
// Registered as "nTALVEN100::iVariantReportable", an abstract class.
class TALVEN_API iVariantReportable : public virtual nQZORB100::iCloneableExternalizable {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iVariantReportable, nQZORB100::iCloneableExternalizable)

    iVariantReportable() noexcept = default;
    iVariantReportable(const iVariantReportable&) noexcept = default;
    ~iVariantReportable() override;

    // Appends this reportable's text to the report; nothing when the status
    // already holds an error (a title is the one exception).
    virtual void generateReport(const iReportableTranslator& translator, tWideString& report,
                                tStatus2& status) const noexcept = 0;
    // 1 when the other reportable is of the very same class and holds equal
    // data, else 0. Reportables of different classes give 0 without an error.
    virtual u32 isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
