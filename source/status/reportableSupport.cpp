/*
 * Holds the steps that reportables share when they build a report, compare classes or read a list.
 * Text flows from the translator into the report through one append function, which tests the
 * report afterwards and puts a failure to grow on the status. The append functions return nothing,
 * so callers must look at the status to know whether to go on.
 */
#include "status/reportableSupport.h"

#include "status/recordCode.h"

namespace nTALVEN100 {

void appendToReport(tWideString& report, const tWideString& text, tStatus2& status) noexcept
{
    report.append(text);
    if (report.allocationFailed()) TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
}

bool checkText(const tWideString& text, tStatus2& status) noexcept
{
    if (!text.allocationFailed()) return true;
    TALVEN_RECORD_CODE(status, kStatusOutOfMemory);
    return false;
}

void appendValuePrefix(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept
{
    // The status is not tested between the two calls, so finishValuePrefix runs even when the
    // append failed.
    appendToReport(report, translator.getValuePrefix(status), status);
    translator.finishValuePrefix(report, status);
}

void appendListSeparator(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept
{
    appendToReport(report, translator.getListSeparator(status), status);
}

void appendEmptyContainerText(const iReportableTranslator& translator, tWideString& report, tStatus2& status) noexcept
{
    if (status.isFatal()) return;
    const auto* extension = findTranslatorExtension<iReportableTranslatorForEmptyContainers>(translator, status);
    if (extension != nullptr) appendToReport(report, extension->translateEmptyContainer(status), status);
}

bool haveSameClass(const iVariantReportable& self, const iVariantReportable& other, tStatus2& status) noexcept
{
    i32 code = status.getCode();
    const nQZORB100::tClass otherClass = other.getClass(code);
    const nQZORB100::tClass ownClass = self.getClass(code);
    TALVEN_RECORD_CODE(status, code);
    // A null class on either side gives false, so two objects whose classes are both unknown do
    // not count as the same class.
    return !otherClass.isNull() && !ownClass.isNull() && otherClass == ownClass;
}

void recordCastFailure(tStatus2& status, i32 code) noexcept { TALVEN_RECORD_CODE(status, code); }

bool readListCount(nQZORB100::iObjectReader& reader, u32& count, u32 minimumElementSize, i32& code) noexcept
{
    reader.readU32(count, code);
    // The reader's stop code is positive, so testing for an error alone would let it pass and a
    // count that was not properly read would be used.
    if (code < 0 || code == kStatusReaderStop) return false;
    return reader.checkCount(count, minimumElementSize, code);
}

}  // namespace nTALVEN100
