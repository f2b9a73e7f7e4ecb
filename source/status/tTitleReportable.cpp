/*
 * A reportable without state of its own: its report only has the translator finish the value
 * prefix, equivalence rests on the class alone, and neither cloning nor streaming carries any
 * field.
 */
#include <talvenp/tTitleReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"

namespace nTALVEN100 {

tTitleReportable::tTitleReportable() noexcept = default;
tTitleReportable::tTitleReportable(tStatus2&) noexcept {}
tTitleReportable::~tTitleReportable() = default;

void tTitleReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                      tStatus2& status) const noexcept
{
    // A heading is the translator's own business, whatever the status holds.
    translator.finishValuePrefix(report, status);
}

u32 tTitleReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    return haveSameClass(*this, other, status) ? 1u : 0u;
}

nQZORB100::iCloneable* tTitleReportable::clone(i32& status) const noexcept
{
    // The lambda is the step that would copy fields into the new object; it is empty because clone
    // has none to carry over.
    return patternClone(*this, status, [](tTitleReportable&, i32&) noexcept {});
}

// Writer and reader must stay in step: a value written here but not read back would shift whatever
// follows in the stream.
void tTitleReportable::writeExternal(nQZORB100::iObjectWriter&, i32&) const noexcept {}
void tTitleReportable::readExternal(nQZORB100::iObjectReader&, i32&) noexcept {}

TALVEN_REGISTER_LIBRARY_CLASS(tTitleReportable, "nTALVEN100::tTitleReportable")

}  // namespace nTALVEN100
