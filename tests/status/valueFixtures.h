#pragma once
// Fixtures of the value-reportable tests: a translator that renders every word
// as a short marker and offers each extension on request, and one reportable
// of every value class.
#include <qzorb/qzorb.h>
#include <talvenp/talvenp.h>

#include "support/stoppingReader.h"
#include "support/text.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talvenpTest {

using namespace nTALVEN100;

// The code the fixtures set when a test asks them to fail.
enum : i32 { kFixtureError = -4711 };

// Markers: value prefix "<", finishValuePrefix appends "^", list separator ",",
// range separator "~"; i32 "i<n>", u32 "u<n>", i64 "I<n>" (extension), u64
// "U<n>", f64 "f<%g>", wide string "w<text>", GUID "g<data1>", property ID
// "p<n>" unless a text is set, enumerated value "e<property>.<value>" unless a
// text is set, time "t<word 1>", empty container "empty".
class tValueTranslator : public iReportableTranslator,
                         public iReportableTranslatorForEmptyContainers,
                         public iReportableTranslatorForI64,
                         public iReportableTranslatorTimeAbsolute {
public:
    TALVEN_CLASS_PATTERN(tValueTranslator, iReportableTranslatorForEmptyContainers, iReportableTranslatorForI64,
                         iReportableTranslatorTimeAbsolute)

    // Which extensions queryInterface hands out.
    bool offerEmpty = false;
    bool offerI64 = false;
    bool offerTime = false;
    // queryInterface records kFixtureError on the status it is given.
    bool failQueries = false;
    // Producing this text records kFixtureError as well.
    std::string failOnText = "\x01";
    std::map<i32, std::string> propertyTexts;
    std::map<i32, std::string> enumTexts;
    mutable int calls = 0;

    const nQZORB100::tObject* queryInterface(const nQZORB100::tClass& extension,
                                             tStatus2& status) const noexcept override;
    tWideString translateF64(f64 value, tStatus2& status) const noexcept override;
    tWideString translateU32(u32 value, tStatus2& status) const noexcept override;
    tWideString translateU64(const u64& value, tStatus2& status) const noexcept override;
    tWideString translateWideString(const tWideString& value, tStatus2& status) const noexcept override;
    tWideString translateI32(i32 value, tStatus2& status) const noexcept override;
    tWideString getListSeparator(tStatus2& status) const noexcept override;
    tWideString getUsageTypeLabel(i32 usageType, tStatus2& status) const noexcept override;
    tWideString getReportItemSeparator(tStatus2& status) const noexcept override;
    tWideString getValuePrefix(tStatus2& status) const noexcept override;
    tWideString getRangeSeparator(tStatus2& status) const noexcept override;
    void finishValuePrefix(tWideString& report, tStatus2& status) const noexcept override;
    tWideString translateGUID(const nQZORB100::tGUID& value, tStatus2& status) const noexcept override;
    tWideString translatePropertyID(i32 propertyID, tStatus2& status) const noexcept override;
    tWideString translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2& status) const noexcept override;
    tWideString translateEmptyContainer(tStatus2& status) const noexcept override;
    tWideString translateI64(const i64& value, tStatus2& status) const noexcept override;
    tWideString translateTimeAbsolute(const tSSTimeAbsolute& value, tStatus2& status) const noexcept override;

private:
    tWideString _text(const std::string& text, tStatus2& status) const noexcept;
};

template <class T>
tVector<T> listOf(std::initializer_list<T> values)
{
    tVector<T> result;
    for (const T& value : values) result.push_back(value);
    return result;
}
template <class T>
tVector<T> listOf(const std::vector<T>& values)
{
    tVector<T> result;
    for (const T& value : values) result.push_back(value);
    return result;
}

// The reportable's text appended to an empty report.
std::string render(const iVariantReportable& reportable, const iReportableTranslator& translator, tStatus2& status);

// The reportable written by writeExternal into a fresh memory stream.
nQZORB100::tMemoryObjectWriter& writeInto(nQZORB100::tMemoryObjectWriter& writer, const iVariantReportable& reportable,
                                          i32& code);

nQZORB100::tGUID guidOf(u32 data1);
tSSTimeAbsolute timeOf(u32 w1, u32 w2, u32 w3, u32 w4);

// One reportable of each of the fifteen value classes, with a value or two, the
// class name it is registered under, and how to build another one like it.
struct tClassCase {
    std::string name;
    std::function<std::unique_ptr<iVariantReportable>(tStatus2&)> build;
    std::unique_ptr<iVariantReportable> reportable;
};
std::vector<tClassCase> oneOfEveryValueClass(tStatus2& status);

}  // namespace talvenpTest
