/*
 * Implements a reportable that keeps absolute times in one vector and passes it to shared list
 * helpers for checking, comparing, cloning and streaming. Text output depends on the translator:
 * the times are written through an optional extension interface that is looked up on each call. In
 * a stream a time is four u32 words, and writer and reader must agree on their order.
 */
#include <talvenp/iReportableTranslatorTimeAbsolute.h>
#include <talvenp/tSSTimeAbsoluteReportable.h>

#include "status/classRegistration.h"
#include "status/reportableSupport.h"
#include "status/valueListSupport.h"

namespace nTALVEN100 {

namespace {
// A time takes four u32 values in a stream.
constexpr u32 kEncodedSizeTime = 4 * nQZORB100::kEncodedSizeU32;
}  // namespace

tSSTimeAbsoluteReportable::tSSTimeAbsoluteReportable() noexcept = default;

tSSTimeAbsoluteReportable::tSSTimeAbsoluteReportable(tStatus2& status) noexcept { checkList(_absoluteTimes, status); }

tSSTimeAbsoluteReportable::tSSTimeAbsoluteReportable(const tSSTimeAbsolute& time, tStatus2& status) noexcept
{
    startListWith(_absoluteTimes, time, status);
}

tSSTimeAbsoluteReportable::tSSTimeAbsoluteReportable(const tVector<tSSTimeAbsolute>& times, tStatus2& status) noexcept
    : _absoluteTimes(times)
{
    checkList(_absoluteTimes, status);
}

tSSTimeAbsoluteReportable::~tSSTimeAbsoluteReportable() = default;

const tVector<tSSTimeAbsolute>& tSSTimeAbsoluteReportable::getAbsoluteTimes(tStatus2&) const noexcept
{
    // The reference is to the member itself, so it is valid only as long as this object; the
    // status is not touched.
    return _absoluteTimes;
}

void tSSTimeAbsoluteReportable::generateReport(const iReportableTranslator& translator, tWideString& report,
                                               tStatus2& status) const noexcept
{
    if (status.isFatal()) return;
    // Only the time extension knows how to write a time; without it the times
    // are left out altogether, prefix included.
    const auto* forTimes = findTranslatorExtension<iReportableTranslatorTimeAbsolute>(translator, status);
    if (forTimes != nullptr) {
        appendValuePrefix(translator, report, status);
        appendValueList(translator, report, status, _absoluteTimes.size(), [&](std::size_t index) {
            return forTimes->translateTimeAbsolute(_absoluteTimes[index], status);
        });
    }
    // Stands outside the extension test, so an empty list reaches it either way. With the
    // extension and 0 times the prefix comes first, then a list of 0 entries, then this text; with
    // 2 times and no extension nothing is added to the report.
    if (_absoluteTimes.empty()) appendEmptyContainerText(translator, report, status);
}

u32 tSSTimeAbsoluteReportable::isEquivalent(const iVariantReportable& other, tStatus2& status) const noexcept
{
    const tSSTimeAbsoluteReportable* peer = equivalencePeer(*this, other, status);
    return peer != nullptr && equalLists(_absoluteTimes, peer->_absoluteTimes) ? 1u : 0u;
}

nQZORB100::iCloneable* tSSTimeAbsoluteReportable::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tSSTimeAbsoluteReportable& copy, i32& code) noexcept {
        copyListInto(_absoluteTimes, copy._absoluteTimes, code);
    });
}

// A time is written as its words from the highest address down: 4, 3, 2, 1.
void tSSTimeAbsoluteReportable::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    if (status < 0) return;
    writeListBody(writer, _absoluteTimes, status, [&](const tSSTimeAbsolute& time, i32& code) {
        // The test sees 4, 3, 2, 1 while the body uses 3, 2, 1, 0; the test on 0 ends the loop.
        // The decrement sits in the test because std::size_t cannot go below 0, so a condition
        // such as word >= 0 would hold forever.
        for (std::size_t word = 4; word-- > 0;) writer.writeU32(time.word[word], code);
    });
}

void tSSTimeAbsoluteReportable::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    readWholeList(reader, _absoluteTimes, kEncodedSizeTime, status, [&](tSSTimeAbsolute& time, i32& code) {
        // Fills word[3] first, mirroring writeExternal; changing one side alone would mix up the
        // words of a time. kEncodedSizeTime stands for these same four reads.
        for (std::size_t word = 4; word-- > 0;) reader.readU32(time.word[word], code);
    });
}

TALVEN_REGISTER_LIBRARY_CLASS(tSSTimeAbsoluteReportable, "nTALVEN100::tSSTimeAbsoluteReportable")

}  // namespace nTALVEN100
