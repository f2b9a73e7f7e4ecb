/*
 * Forwards the operations of a status description to an implementation object that the
 * constructors create and the destructor destroys. That pointer may be null, so each member that
 * uses the object tests it first: those with a tStatus2 record a code through a shared guard,
 * while cloning and streaming merge one into a plain i32. Index checks and searches are left to
 * the implementation. Header and newline items are ordinary items built from a temporary
 * reportable.
 */
#include <talvenp/tStatus2Description.h>
#include <talvenp/tTitleReportable.h>
#include <talvenp/tWhiteSpaceReportable.h>

#include "status/classRegistration.h"
#include "status/recordCode.h"
#include "status/streamRecord.h"
#include "status/tStatus2DescriptionImplementation.h"

namespace nTALVEN100 {

namespace {

// Every operation needs the implementation object; without it -50150.
inline bool hasImplementation(const tStatus2DescriptionImplementation* implementation, tStatus2& status) noexcept
{
    if (implementation != nullptr) return true;
    TALVEN_RECORD_CODE(status, kStatusNoImplementation);
    return false;
}

}  // namespace

tStatus2Description::tStatus2Description() noexcept
{
    tStatus2 status;  // the default constructor reports nothing
    // The local status is dropped on return. If no implementation came back, the caller learns of
    // it from the first later call that takes a status.
    _implementation = tStatus2DescriptionImplementation::create(status);
}

tStatus2Description::tStatus2Description(tStatus2& status) noexcept
    : _implementation(tStatus2DescriptionImplementation::create(status))
{}

// There is no null test here, so destroy also receives the null pointer of a description that got
// no implementation.
tStatus2Description::~tStatus2Description() { tStatus2DescriptionImplementation::destroy(_implementation); }

bool tStatus2Description::operator==(const tStatus2Description& other) const noexcept
{
    // Without an implementation a description equals nothing, not even itself, and with no status
    // argument the caller cannot tell this from a real difference.
    if (_implementation == nullptr || other._implementation == nullptr) return false;
    return _implementation->isEqual(*other._implementation);
}

void tStatus2Description::addReportItem(i32 usageType, const iVariantReportable& reportable, tStatus2& status) noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->addItem(usageType, reportable, status);
}

void tStatus2Description::addHeader(i32 usageType, tStatus2& status) noexcept
{
    if (!hasImplementation(_implementation, status)) return;
    // The title lives only until this function returns, so the item must not refer to it;
    // tReportItem holds a clone of its own. The same status passes through the title's constructor
    // and then addItem, so an error from the first is visible to the second.
    const tTitleReportable title(status);
    _implementation->addItem(usageType, title, status);
}

void tStatus2Description::addNewline(tStatus2& status) noexcept
{
    if (!hasImplementation(_implementation, status)) return;
    const tWhiteSpaceReportable whiteSpace(status);
    _implementation->addItem(kUsageTypeNewline, whiteSpace, status);
}

u32 tStatus2Description::getNumberOfReportItems(tStatus2& status) const noexcept
{
    // 0 is also the count of an empty description; only the status tells the two cases apart.
    if (!hasImplementation(_implementation, status)) return 0;
    return static_cast<u32>(_implementation->getItemCount());
}

i32 tStatus2Description::getUsageTypeAtIndex(u32 index, tStatus2& status) const noexcept
{
    // The returned -1 is also the usage type of a default-constructed item, so callers need the
    // status to recognise a failure.
    if (!hasImplementation(_implementation, status)) return tReportItem::kNoUsageType;
    return _implementation->getUsageTypeAt(index, status);
}

void tStatus2Description::getReportableClassNameAtIndex(u32 index, tString& className, tStatus2& status) const noexcept
{
    // Without an implementation className keeps whatever the caller had in it.
    if (hasImplementation(_implementation, status)) _implementation->getClassNameAt(index, className, status);
}

const iVariantReportable* tStatus2Description::getReportablePtrAtIndex(u32 index, tStatus2& status) const noexcept
{
    if (!hasImplementation(_implementation, status)) return nullptr;
    return _implementation->getReportableAt(index, status);
}

u32 tStatus2Description::findMatchingUsageType(i32 usageType, u32& foundIndex, tStatus2& status,
                                               u32 startIndex) const noexcept
{
    // foundIndex is not written on this path, so it may be used only after a nonzero result.
    if (!hasImplementation(_implementation, status)) return 0;
    return _implementation->findUsageType(usageType, foundIndex, status, startIndex);
}

u32 tStatus2Description::findMatchingReportable(const nQZORB100::tClass& reportableClass, u32& foundIndex,
                                                tStatus2& status, u32 startIndex) const noexcept
{
    if (!hasImplementation(_implementation, status)) return 0;
    return _implementation->findClass(reportableClass, foundIndex, status, startIndex);
}

u32 tStatus2Description::findMatchingReportable(const tString& className, u32& foundIndex, tStatus2& status,
                                                u32 startIndex) const noexcept
{
    if (!hasImplementation(_implementation, status)) return 0;
    return _implementation->findClassName(className, foundIndex, status, startIndex);
}

void tStatus2Description::removeReportItemAtIndex(u32 index, tStatus2& status) noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->removeItem(index, status);
}

void tStatus2Description::replaceReportItemAtIndex(u32 index, i32 usageType, const iVariantReportable& reportable,
                                                   tStatus2& status) noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->replaceItem(index, usageType, reportable, status);
}

void tStatus2Description::insertReportItemAtIndex(u32 index, i32 usageType, const iVariantReportable& reportable,
                                                  tStatus2& status) noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->insertItem(index, usageType, reportable, status);
}

void tStatus2Description::makeEmpty(tStatus2& status) noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->makeEmpty(status);
}

void tStatus2Description::generateReport(const iReportableTranslator& translator, tWideString& report,
                                         tStatus2& status) const noexcept
{
    if (hasImplementation(_implementation, status)) _implementation->generateReport(translator, report, status);
}

nQZORB100::iCloneable* tStatus2Description::clone(i32& status) const noexcept
{
    return patternClone(*this, status, [this](tStatus2Description& copy, i32& code) noexcept {
        // The copy needs an implementation of its own to receive the items. Its absence counts as
        // out of memory, whereas a missing source implementation, tested further down, gets
        // kStatusNoImplementation.
        if (copy._implementation == nullptr) {
            mergeStatusCode(code, kStatusOutOfMemory);
            return;
        }
        // Brings in any error the new implementation already holds, so that nothing is assigned to
        // it in that state.
        mergeStatusCode(code, copy._implementation->getStatus().getCode());
        if (code < 0) return;
        if (_implementation == nullptr) {
            mergeStatusCode(code, kStatusNoImplementation);
            return;
        }
        // assignFrom takes no status, so the outcome is read from the copy's implementation
        // afterwards; without that second merge a failed item copy would go unnoticed by the
        // caller.
        copy._implementation->assignFrom(*_implementation);
        mergeStatusCode(code, copy._implementation->getStatus().getCode());
    });
}

void tStatus2Description::writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept
{
    // Tested before the incoming status, so the missing implementation is merged even when the
    // status already holds an error.
    if (_implementation == nullptr) {
        mergeStatusCode(status, kStatusNoImplementation);
        return;
    }
    if (status < 0) return;
    // The record is opened only after both early returns, so each record begun here also reaches
    // its end call, with the implementation's data in between.
    tStreamRecord record(writer);
    _implementation->writeExternal(writer, status);
    record.end(status);
}

void tStatus2Description::readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept
{
    if (_implementation == nullptr) {
        mergeStatusCode(status, kStatusOutOfMemory);
        return;
    }
    // The incoming status is handed on untested, unlike in writeExternal, and no record is opened
    // here; both are left to the implementation.
    _implementation->readExternal(reader, status);
}

TALVEN_REGISTER_LIBRARY_CLASS(tStatus2Description, "nTALVEN100::tStatus2Description")

}  // namespace nTALVEN100
