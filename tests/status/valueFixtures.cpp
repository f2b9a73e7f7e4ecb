/*
 * Gives the value tests reportables of known content and a translator whose answers can be
 * predicted character by character. Each translator method that returns text builds a short marker
 * and hands it to _text, which counts the call and can record kFixtureError; queryInterface and
 * finishValuePrefix count their calls themselves. The tests steer it through its public fields:
 * offer flags, replacement texts and failure switches. The free functions build values, render
 * them and write them, passing status codes on without looking at them, so the caller has to
 * check.
 */
#include "valueFixtures.h"

#include <cstdio>
#include <utility>

namespace talvenpTest {

// Whatever text was produced is returned even if generateReport set an error, so a test can look
// at partial output together with status.
std::string render(const iVariantReportable& reportable, const iReportableTranslator& translator, tStatus2& status)
{
    tWideString report;
    reportable.generateReport(translator, report, status);
    return narrow(report);
}

// Returns the caller's own writer, so the call can be nested in an expression that goes on to use
// the bytes. Anything the writer already holds stays in front.
nQZORB100::tMemoryObjectWriter& writeInto(nQZORB100::tMemoryObjectWriter& writer, const iVariantReportable& reportable,
                                          i32& code)
{
    reportable.writeExternal(writer, code);
    return writer;
}

// Only the first field varies, and translateGUID prints just that field, so guidOf(2) renders as
// "g2" and different arguments give different markers.
nQZORB100::tGUID guidOf(u32 data1)
{
    const nQZORB100::tByte tail[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    return nQZORB100::tGUID(data1, 0xBEEF, 0xCAFE, tail);
}

// The arguments w1 to w4 land in word[0] to word[3]. The marker shows word[0] alone: timeOf(5, 6,
// 7, 8) renders as "t5", so a mix-up in the later words has to be found by comparing values, not
// text.
tSSTimeAbsolute timeOf(u32 w1, u32 w2, u32 w3, u32 w4)
{
    tSSTimeAbsolute time;
    time.word[0] = w1;
    time.word[1] = w2;
    time.word[2] = w3;
    time.word[3] = w4;
    return time;
}

// All builders share the one status and none is skipped after a failure, so check status before
// using the cases.
std::vector<tClassCase> oneOfEveryValueClass(tStatus2& status)
{
    std::vector<tClassCase> cases;
    // The builder parameter is generic because each lambda returns a unique_ptr to a different
    // class; the wrapper converts it to the common interface pointer.
    auto add = [&](const char* name, auto build) {
        // build is captured by value since the case outlives this call. A capture by reference
        // would dangle once add returns.
        tClassCase c{name, [build](tStatus2& s) -> std::unique_ptr<iVariantReportable> { return build(s); }, nullptr};
        // The stored object comes from the same builder that tests call later, so both have equal
        // content by construction.
        c.reportable = c.build(status);
        // The case owns its reportable through a unique_ptr and can therefore only be moved.
        cases.push_back(std::move(c));
    };
    add("nTALVEN100::tIntrinsicTypeReportable<i32>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<i32>>(listOf<i32>({1, -2}), s);
    });
    add("nTALVEN100::tIntrinsicTypeReportable<u32>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<u32>>(listOf<u32>({1, 2}), s);
    });
    // The second value is -1099511627776, whose low 32 bits are all zero, so losing the upper half
    // would turn it into 0.
    add("nTALVEN100::tIntrinsicTypeReportable<i64>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<i64>>(listOf<i64>({1, -(i64{1} << 40)}), s);
    });
    // 2^63 is one more than the largest i64, so treating the value as signed anywhere would show
    // as a negative number.
    add("nTALVEN100::tIntrinsicTypeReportable<u64>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<u64>>(listOf<u64>({1, u64{1} << 63}), s);
    });
    add("nTALVEN100::tIntrinsicTypeReportable<f64>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<f64>>(listOf<f64>({1.0, -0.5}), s);
    });
    add("nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>", [](tStatus2& s) {
        return std::make_unique<tIntrinsicTypeReportable<tWideString>>(listOf<tWideString>({wide("one"), wide("")}), s);
    });
    add("nTALVEN100::tBoundedRangeReportable<i32>",
        [](tStatus2& s) { return std::make_unique<tBoundedRangeReportable<i32>>(1, -2, s); });
    add("nTALVEN100::tBoundedRangeReportable<u32>",
        [](tStatus2& s) { return std::make_unique<tBoundedRangeReportable<u32>>(1, 2, s); });
    add("nTALVEN100::tBoundedRangeReportable<i64>",
        [](tStatus2& s) { return std::make_unique<tBoundedRangeReportable<i64>>(1, i64{1} << 40, s); });
    add("nTALVEN100::tBoundedRangeReportable<u64>",
        [](tStatus2& s) { return std::make_unique<tBoundedRangeReportable<u64>>(1, u64{1} << 63, s); });
    add("nTALVEN100::tBoundedRangeReportable<f64>",
        [](tStatus2& s) { return std::make_unique<tBoundedRangeReportable<f64>>(1.0, 2.5, s); });
    add("nTALVEN100::tEnumPropertyReportable", [](tStatus2& s) {
        return std::make_unique<tEnumPropertyReportable>(1, listOf<i32>({1, 2}), s);
    });
    add("nTALVEN100::tPropertyIDReportable", [](tStatus2& s) {
        return std::make_unique<tPropertyIDReportable>(listOf<i32>({1, -2}), s);
    });
    add("nTALVEN100::tGUIDReportable", [](tStatus2& s) {
        return std::make_unique<tGUIDReportable>(listOf<nQZORB100::tGUID>({guidOf(1), guidOf(2)}), s);
    });
    add("nTALVEN100::tSSTimeAbsoluteReportable", [](tStatus2& s) {
        return std::make_unique<tSSTimeAbsoluteReportable>(
            listOf<tSSTimeAbsolute>({timeOf(1, 0, 0, 0), timeOf(5, 6, 7, 8)}), s);
    });
    return cases;
}

// ---------------------------------------------------------------------------

tWideString tValueTranslator::_text(const std::string& text, tStatus2& status) const noexcept
{
    // Counted before the failure check, so failing calls are included.
    ++calls;
    // The whole marker must match: with failOnText "i7", translateI32(7) fails but
    // translateI32(70) does not. The text is still returned along with the error.
    if (text == failOnText) status.setCode(kFixtureError, "test", __FILE__, __LINE__);
    return wide(text);
}

// failQueries does not withhold the extension: with the matching offer flag set, the caller
// receives both an error and a usable pointer.
const nQZORB100::tObject* tValueTranslator::queryInterface(const nQZORB100::tClass& extension,
                                                           tStatus2& status) const noexcept
{
    ++calls;
    if (failQueries) status.setCode(kFixtureError, "test", __FILE__, __LINE__);
    // Codes from staticGetClass stay in this local and do not reach status.
    i32 code = 0;
    const bool offered = (offerEmpty && extension == iReportableTranslatorForEmptyContainers::staticGetClass(code)) ||
                         (offerI64 && extension == iReportableTranslatorForI64::staticGetClass(code)) ||
                         (offerTime && extension == iReportableTranslatorTimeAbsolute::staticGetClass(code));
    return offered ? static_cast<const nQZORB100::tObject*>(this) : nullptr;
}

// %g keeps six significant digits, so 0.1234567 gives "f0.123457" and values that differ only
// beyond that share a marker. Such output stays far below 64 characters.
tWideString tValueTranslator::translateF64(f64 value, tStatus2& status) const noexcept
{
    char text[64];
    std::snprintf(text, sizeof text, "f%g", value);
    return _text(text, status);
}
tWideString tValueTranslator::translateU32(u32 value, tStatus2& status) const noexcept
{
    return _text("u" + std::to_string(value), status);
}
// The capital letter sets 64-bit values apart from 32-bit ones: 7 gives "U7" here and "u7" in
// translateU32, which reveals the method that was called.
tWideString tValueTranslator::translateU64(const u64& value, tStatus2& status) const noexcept
{
    return _text("U" + std::to_string(value), status);
}
tWideString tValueTranslator::translateWideString(const tWideString& value, tStatus2& status) const noexcept
{
    return _text("w" + narrow(value), status);
}
tWideString tValueTranslator::translateI32(i32 value, tStatus2& status) const noexcept
{
    return _text("i" + std::to_string(value), status);
}
tWideString tValueTranslator::getListSeparator(tStatus2& status) const noexcept { return _text(",", status); }
tWideString tValueTranslator::getUsageTypeLabel(i32 usageType, tStatus2& status) const noexcept
{
    return _text("L" + std::to_string(usageType) + ":", status);
}
tWideString tValueTranslator::getReportItemSeparator(tStatus2& status) const noexcept { return _text(" | ", status); }
tWideString tValueTranslator::getValuePrefix(tStatus2& status) const noexcept { return _text("<", status); }
tWideString tValueTranslator::getRangeSeparator(tStatus2& status) const noexcept { return _text("~", status); }
// Appends to the report instead of returning text, so "<" becomes "<^". It bypasses _text, and
// failOnText therefore cannot make it fail.
void tValueTranslator::finishValuePrefix(tWideString& report, tStatus2&) const noexcept
{
    ++calls;
    report.push_back(u'^');
}
tWideString tValueTranslator::translateGUID(const nQZORB100::tGUID& value, tStatus2& status) const noexcept
{
    return _text("g" + std::to_string(value.getData1()), status);
}
// A text set for the ID replaces the whole marker, including the "p", and is itself what
// failOnText is compared with.
tWideString tValueTranslator::translatePropertyID(i32 propertyID, tStatus2& status) const noexcept
{
    const auto found = propertyTexts.find(propertyID);
    return _text(found != propertyTexts.end() ? found->second : "p" + std::to_string(propertyID), status);
}
// The lookup uses the value alone, so a text set for value 2 applies under every property. Without
// one, property 3 and value 2 give "e3.2".
tWideString tValueTranslator::translateEnumPropertyValue(i32 propertyID, i32 value, tStatus2& status) const noexcept
{
    const auto found = enumTexts.find(value);
    return _text(
        found != enumTexts.end() ? found->second : "e" + std::to_string(propertyID) + "." + std::to_string(value),
        status);
}
// This method and the two after it belong to the extensions. The offer flags govern only
// queryInterface; a direct call answers regardless of them.
tWideString tValueTranslator::translateEmptyContainer(tStatus2& status) const noexcept
{
    return _text("empty", status);
}
tWideString tValueTranslator::translateI64(const i64& value, tStatus2& status) const noexcept
{
    return _text("I" + std::to_string(value), status);
}
tWideString tValueTranslator::translateTimeAbsolute(const tSSTimeAbsolute& value, tStatus2& status) const noexcept
{
    return _text("t" + std::to_string(value.word[0]), status);
}

TALVEN_REGISTER_CLASS(tValueTranslator, "talvenpTest::tValueTranslator")

}  // namespace talvenpTest
