#pragma once
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/export.h>
#include <talvenp/tStatus2.h>

namespace nQZORB100 {
class tObject;
class tClass;
class tGUID;
}  // namespace nQZORB100

namespace nTALVEN100 {

// The source of every word of a report. Reportables never add text of their
// own: prefixes, separators, labels and the text of each value come from here.
// Callers implement it; each operation takes the caller's status last, and every
// text is a wide string returned by value (a string whose growth failed keeps
// that record, and the reportable that appends it reports -50352).
//
// The order of the virtual operations is fixed; further abilities (empty
// containers, i64 values, absolute times) are extension interfaces that a
// translator may offer through queryInterface.
//
// A translator may record codes, trace, and render other descriptions (or the
// same one again), but must not change the description or reportable it is
// rendering (add, remove or replace its items, empty it, read into it) while
// the rendering runs: as with a container changed while it is iterated, the
// rendering would go on over what was taken away.
class TALVEN_API iReportableTranslator {
public:
    iReportableTranslator() noexcept = default;
    iReportableTranslator(const iReportableTranslator&) noexcept = default;
    iReportableTranslator& operator=(const iReportableTranslator&) noexcept = default;
    virtual ~iReportableTranslator();

    // The object that implements the extension interface named by the class
    // handle (usually the translator itself), or null when it is not offered.
    virtual const nQZORB100::tObject* queryInterface(const nQZORB100::tClass& extension,
                                                     tStatus2& status) const noexcept = 0;
    virtual tWideString translateF64(f64 value, tStatus2& status) const noexcept = 0;
    virtual tWideString translateU32(u32 value, tStatus2& status) const noexcept = 0;
    virtual tWideString translateU64(const u64& value, tStatus2& status) const noexcept = 0;
    virtual tWideString translateWideString(const tWideString& value, tStatus2& status) const noexcept = 0;
    // Also the text of a string ID without converter, and of an i64 value (its
    // low 32 bits) when the translator does not offer the i64 extension.
    virtual tWideString translateI32(i32 value, tStatus2& status) const noexcept = 0;
    // A truth value; the library itself never asks for one. By default the
    // text of the numbers 1 and 0 (translateU32).
    virtual tWideString translateBool(bool value, tStatus2& status) const noexcept;
    // Between two consecutive values of one reportable.
    virtual tWideString getListSeparator(tStatus2& status) const noexcept = 0;
    // The text that opens a report item of the usage type.
    virtual tWideString getUsageTypeLabel(i32 usageType, tStatus2& status) const noexcept = 0;
    // Between two report items of a description.
    virtual tWideString getReportItemSeparator(tStatus2& status) const noexcept = 0;
    // Opens the values of a reportable.
    virtual tWideString getValuePrefix(tStatus2& status) const noexcept = 0;
    // Between the two bounds of a range.
    virtual tWideString getRangeSeparator(tStatus2& status) const noexcept = 0;
    // Called right after the value prefix is appended, and as the whole
    // rendering of a title; may change the report in place.
    virtual void finishValuePrefix(tWideString& report, tStatus2& status) const noexcept = 0;
    virtual tWideString translateGUID(const nQZORB100::tGUID& value, tStatus2& status) const noexcept = 0;
    virtual tWideString translatePropertyID(i32 propertyID, tStatus2& status) const noexcept = 0;
    virtual tWideString translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
