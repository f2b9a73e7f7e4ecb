/*
 * A reportable that adds nothing to the report and leaves the status as it finds it; it has no
 * value to compare, copy or stream, so its class is all that tells it from others.
 */
#include <talvenp/tWhiteSpaceReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"

namespace nTALVEN100 {

tWhiteSpaceReportable::tWhiteSpaceReportable() noexcept = default;
tWhiteSpaceReportable::tWhiteSpaceReportable(tStatus2&) noexcept {}
tWhiteSpaceReportable::~tWhiteSpaceReportable() = default;

void tWhiteSpaceReportable::generateReport(const iReportableTranslator&, tWideString&, tStatus2&) const noexcept
{
    // Spacing renders as the label of its item alone.
}

u32 tWhiteSpaceReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    // With no value to compare, a matching class is enough; the bool becomes 1 or 0 for the u32
    // result.
    return haveSameClass(*this, other, status) ? 1u : 0u;
}

nQZORB100::iCloneable* tWhiteSpaceReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [](tWhiteSpaceReportable&, i32&) noexcept {});
}

// Nothing goes out, so readExternal takes nothing in and leaves the reader's position unchanged.
void tWhiteSpaceReportable::writeExternal(nQZORB100::iObjectWriter&, i32&) const noexcept {}
void tWhiteSpaceReportable::readExternal(nQZORB100::iObjectReader&, i32&) noexcept {}

TALVEN_REGISTER_LIBRARY_CLASS(tWhiteSpaceReportable, "nTALVEN100::tWhiteSpaceReportable")

}  // namespace nTALVEN100
