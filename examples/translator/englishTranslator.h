#pragma once
// A translator that renders status descriptions as readable English. Copy this
// header and its source into your product and adapt the words; register the
// class once in your module (the source does that) so that casts by class ID
// find the extensions it offers.
//
// Reports look like this (labels, property names and value names are yours):
//
//   Cannot open the configuration
//   File: "C:/app/settings.ini"
//   Attempts: 3
//   Allowed sizes: 1 to 4096
//   Mode: read only, shared
//
// Texts are set as UTF-16 (u"..."); numbers are decimal, floating-point numbers
// as short as they can be and still read back exactly, GUIDs in registry form
// and absolute times as UTC in ISO 8601.
#include <talvenp/classPattern.h>
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iReportableTranslatorForEmptyContainers.h>
#include <talvenp/iReportableTranslatorForI64.h>
#include <talvenp/iReportableTranslatorTimeAbsolute.h>
#include <talvenp/tStatus2.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace talvenpExample {

class tEnglishTranslator : public nTALVEN100::iReportableTranslator,
                           public nTALVEN100::iReportableTranslatorForEmptyContainers,
                           public nTALVEN100::iReportableTranslatorForI64,
                           public nTALVEN100::iReportableTranslatorTimeAbsolute {
public:
    TALVEN_CLASS_PATTERN(tEnglishTranslator, nTALVEN100::iReportableTranslatorForEmptyContainers,
                         nTALVEN100::iReportableTranslatorForI64, nTALVEN100::iReportableTranslatorTimeAbsolute)

    // The usage type of a description's line breaks, whose label is empty by
    // default: a line break renders as an empty line.
    enum : i32 { kUsageTypeNewline = 223 };

    tEnglishTranslator() = default;
    ~tEnglishTranslator() override;

    // The label that opens every item of the usage type: a heading's whole text,
    // or what stands before the values (": " follows it). Without one an item
    // opens with "Item " and the usage type.
    void setUsageTypeLabel(i32 usageType, std::u16string_view label);
    // The name of a property ID; without one "property " and the number.
    void setPropertyName(i32 propertyID, std::u16string_view name);
    // The name of one enumerated value of a property; without one the number.
    void setEnumValueName(i32 propertyID, i32 value, std::u16string_view name);
    // What stands for a reportable that holds no value; "(none)" by default.
    void setEmptyText(std::u16string_view text);

    // The translator.
    const nQZORB100::tObject* queryInterface(const nQZORB100::tClass& extension,
                                             nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateF64(f64 value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateU32(u32 value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateU64(const u64& value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateWideString(const tWideString& value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateI32(i32 value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateBool(bool value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString getListSeparator(nTALVEN100::tStatus2& status) const noexcept override;
    tWideString getUsageTypeLabel(i32 usageType, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString getReportItemSeparator(nTALVEN100::tStatus2& status) const noexcept override;
    tWideString getValuePrefix(nTALVEN100::tStatus2& status) const noexcept override;
    tWideString getRangeSeparator(nTALVEN100::tStatus2& status) const noexcept override;
    void finishValuePrefix(tWideString& report, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateGUID(const nQZORB100::tGUID& value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translatePropertyID(i32 propertyID, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateEnumPropertyValue(i32 propertyID, i32 value,
                                           nTALVEN100::tStatus2& status) const noexcept override;

    // The extensions it offers.
    tWideString translateEmptyContainer(nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateI64(const i64& value, nTALVEN100::tStatus2& status) const noexcept override;
    tWideString translateTimeAbsolute(const tSSTimeAbsolute& value,
                                      nTALVEN100::tStatus2& status) const noexcept override;

private:
    std::map<i32, std::u16string> _usageTypeLabels{{kUsageTypeNewline, u""}};
    std::map<i32, std::u16string> _propertyNames;
    std::map<std::pair<i32, i32>, std::u16string> _enumValueNames;
    std::u16string _emptyText = u"(none)";
};

}  // namespace talvenpExample
