/*
 * Builds status descriptions out of a fixed table of sample items, one function per row, which
 * appends a single item to the description it is given. Callers either run the whole table through
 * addEverySample or pick a row by its index through reportableSamples. Errors gather in the status
 * that is passed along, which the caller checks afterwards. One string sample refers to its
 * converter only by name, so the converter class is registered at the end under that same name.
 */
#include "reportableCatalog.h"

#include <talvenp/iStringIDToWideStringConverter.h>
#include <talvenp/tBoundedRangeReportable.h>
#include <talvenp/tEnumPropertyReportable.h>
#include <talvenp/tGUIDReportable.h>
#include <talvenp/tIntrinsicTypeReportable.h>
#include <talvenp/tPropertyIDReportable.h>
#include <talvenp/tSSTimeAbsoluteReportable.h>
#include <talvenp/tStringProxyReportable.h>
#include <talvenp/tTitleReportable.h>
#include <talvenp/tWhiteSpaceReportable.h>
#include <talvenp/textUtilities.h>

namespace talvenpTest {

using namespace nTALVEN100;

// The registration at the end of the file repeats this text as a literal, and the two must stay
// equal for the name to lead to the converter. The extern declaration in the header gives the
// constant external linkage, which a const at namespace scope would otherwise lack.
const char* const kSampleConverterName = "talvenpRobustness::tSampleConverter";

namespace {

// Turns an ID into fixed text without any resource lookup, so the result depends on the ID alone:
// 7 gives "text 7" and -1 gives "text -1".
class tSampleConverter : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tSampleConverter, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        tWideString text(u"text ");
        // The longest i64 in decimal, -9223372036854775808, takes 20 characters and a terminator,
        // so 24 are enough.
        char digits[24];
        xitoa(digits, static_cast<i64>(stringID), 10);
        // The digits and the minus sign are plain ASCII, so each char widens to the same
        // character.
        for (const char* c = digits; *c != 0; ++c) text.push_back(static_cast<tWideChar>(*c));
        return text;
    }
};

// Adds a reportable built from nothing but a status, to cover the contents a class has before any
// value is given. T appears in no parameter, so the caller must name it.
template <class T>
void addPlain(tStatus2Description& description, i32 usageType, tStatus2& status)
{
    const T reportable(status);
    description.addReportItem(usageType, reportable, status);
}

// The order matters: addEverySample appends in it, and the fuzz seeds are named by position, so
// new rows belong at the end. A row's function is a plain pointer, so its lambda cannot capture
// anything. The table is filled during static initialization and must not be used from the static
// initializers of other source files.
const std::vector<tReportableSample> kSamples = {
    {"nTALVEN100::tTitleReportable", [](tStatus2Description& d, tStatus2& s) { d.addHeader(1, s); }},
    {"nTALVEN100::tTitleReportable", [](tStatus2Description& d, tStatus2& s) { addPlain<tTitleReportable>(d, 2, s); }},
    {"nTALVEN100::tWhiteSpaceReportable", [](tStatus2Description& d, tStatus2& s) { d.addNewline(s); }},
    {"nTALVEN100::tWhiteSpaceReportable",
     [](tStatus2Description& d, tStatus2& s) { addPlain<tWhiteSpaceReportable>(d, 3, s); }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) {
         // An ordinary ID, a negative one and the largest i32, in one reportable with several
         // values.
         tVector<i32> ids;
         for (i32 id : {7, -1, 2147483647}) ids.push_back(id);
         d.addReportItem(4, tStringProxyReportable(ids, kSampleConverterName, s), s);
     }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(5, tStringProxyReportable(42, "", s), s); }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) { addPlain<tStringProxyReportable>(d, 6, s); }},
    {"nTALVEN100::tIntrinsicTypeReportable<i32>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(7, tIntrinsicTypeReportable<i32>(-5, s), s); }},
    {"nTALVEN100::tIntrinsicTypeReportable<u32>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(8, tIntrinsicTypeReportable<u32>(7u, s), s); }},
    {"nTALVEN100::tIntrinsicTypeReportable<i64>",
     [](tStatus2Description& d, tStatus2& s) {
         // 4294967301 is 2^32 + 5, so a value cut to 32 bits would come back as 5; -1 covers the
         // sign.
         tVector<i64> values;
         for (i64 v : {i64{-1}, i64{4294967301}}) values.push_back(v);
         d.addReportItem(9, tIntrinsicTypeReportable<i64>(values, s), s);
     }},
    {"nTALVEN100::tIntrinsicTypeReportable<u64>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(10, tIntrinsicTypeReportable<u64>(~u64{0}, s), s); }},
    {"nTALVEN100::tIntrinsicTypeReportable<f64>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(11, tIntrinsicTypeReportable<f64>(0.25, s), s); }},
    {"nTALVEN100::tIntrinsicTypeReportable<_STL::wstring>",
     [](tStatus2Description& d, tStatus2& s) {
         d.addReportItem(12, tIntrinsicTypeReportable<tWideString>(tWideString(u"C:/app/settings.ini"), s), s);
     }},
    {"nTALVEN100::tBoundedRangeReportable<i32>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(13, tBoundedRangeReportable<i32>(-3, 3, s), s); }},
    {"nTALVEN100::tBoundedRangeReportable<u32>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(14, tBoundedRangeReportable<u32>(1u, 4096u, s), s); }},
    {"nTALVEN100::tBoundedRangeReportable<i64>",
     [](tStatus2Description& d, tStatus2& s) {
         // The bounds are -1099511627776 and 1099511627776. Their low 32 bits are all zero, so a
         // bound cut to 32 bits would turn into 0.
         d.addReportItem(15, tBoundedRangeReportable<i64>(i64{-1} << 40, i64{1} << 40, s), s);
     }},
    {"nTALVEN100::tBoundedRangeReportable<u64>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(16, tBoundedRangeReportable<u64>(0, ~u64{0}, s), s); }},
    {"nTALVEN100::tBoundedRangeReportable<f64>",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(17, tBoundedRangeReportable<f64>(-0.5, 2.5, s), s); }},
    {"nTALVEN100::tEnumPropertyReportable",
     [](tStatus2Description& d, tStatus2& s) {
         // Two values under one property, so that the list holds more than a single entry.
         tVector<i32> values;
         for (i32 v : {1, 3}) values.push_back(v);
         d.addReportItem(18, tEnumPropertyReportable(40, values, s), s);
     }},
    {"nTALVEN100::tPropertyIDReportable",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(19, tPropertyIDReportable(41, s), s); }},
    {"nTALVEN100::tGUIDReportable",
     [](tStatus2Description& d, tStatus2& s) {
         const nQZORB100::tByte tail[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
         d.addReportItem(20, tGUIDReportable(nQZORB100::tGUID(0x12345678u, 0x9ABC, 0xDEF0, tail), s), s);
     }},
    {"nTALVEN100::tSSTimeAbsoluteReportable",
     [](tStatus2Description& d, tStatus2& s) {
         // Only words 0 and 2 are assigned; the rest of the time keeps what its constructor left
         // there.
         tSSTimeAbsolute time;
         time.word[0] = 1766400000u;
         time.word[2] = 500u;
         d.addReportItem(21, tSSTimeAbsoluteReportable(time, s), s);
     }},
    {"nTALVEN100::tSSTimeAbsoluteReportable",
     [](tStatus2Description& d, tStatus2& s) { addPlain<tSSTimeAbsoluteReportable>(d, 22, s); }},
};

}  // namespace

// Hands out the table itself, so references to its rows stay valid until static destruction.
const std::vector<tReportableSample>& reportableSamples() { return kSamples; }

// Appends to whatever the description already holds, and does not stop when a sample sets an error
// in status.
void addEverySample(tStatus2Description& description, tStatus2& status)
{
    for (const tReportableSample& sample : kSamples) sample.addTo(description, status);
}

}  // namespace talvenpTest

// Stands outside the namespace and therefore uses the qualified name. The class sits in an unnamed
// namespace, so it can be registered only from this source file.
TALVEN_REGISTER_CLASS(talvenpTest::tSampleConverter, "talvenpRobustness::tSampleConverter")
