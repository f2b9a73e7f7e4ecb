#include "reportableCatalog.h"

#include <talvenp/iStringIDToWideStringConverter.h>
#include <talvenp/tStringProxyReportable.h>
#include <talvenp/tTitleReportable.h>
#include <talvenp/tWhiteSpaceReportable.h>
#include <talvenp/textUtilities.h>

namespace talvenpRobustness {

using namespace nTALVEN100;

const char* const kSampleConverterName = "talvenpRobustness::tSampleConverter";

namespace {

class tSampleConverter : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tSampleConverter, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        tWideString text(u"text ");
        char digits[24];
        xitoa(digits, static_cast<i64>(stringID), 10);
        for (const char* c = digits; *c != 0; ++c) text.push_back(static_cast<tWideChar>(*c));
        return text;
    }
};

template <class T>
void addPlain(tStatus2Description& description, i32 usageType, tStatus2& status)
{
    const T reportable(status);
    description.addReportItem(usageType, reportable, status);
}

const std::vector<tReportableSample> kSamples = {
    {"nTALVEN100::tTitleReportable", [](tStatus2Description& d, tStatus2& s) { d.addHeader(1, s); }},
    {"nTALVEN100::tTitleReportable", [](tStatus2Description& d, tStatus2& s) { addPlain<tTitleReportable>(d, 2, s); }},
    {"nTALVEN100::tWhiteSpaceReportable", [](tStatus2Description& d, tStatus2& s) { d.addNewline(s); }},
    {"nTALVEN100::tWhiteSpaceReportable",
     [](tStatus2Description& d, tStatus2& s) { addPlain<tWhiteSpaceReportable>(d, 3, s); }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) {
         tVector<i32> ids;
         for (i32 id : {7, -1, 2147483647}) ids.push_back(id);
         d.addReportItem(4, tStringProxyReportable(ids, kSampleConverterName, s), s);
     }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) { d.addReportItem(5, tStringProxyReportable(42, "", s), s); }},
    {"nTALVEN100::tStringProxyReportable",
     [](tStatus2Description& d, tStatus2& s) { addPlain<tStringProxyReportable>(d, 6, s); }},
    // The value reportables (numbers, ranges, properties, GUIDs, times) join here.
};

}  // namespace

const std::vector<tReportableSample>& reportableSamples()
{
    return kSamples;
}

void addEverySample(tStatus2Description& description, tStatus2& status)
{
    for (const tReportableSample& sample : kSamples) sample.addTo(description, status);
}

}  // namespace talvenpRobustness

TALVEN_REGISTER_CLASS(talvenpRobustness::tSampleConverter, "talvenpRobustness::tSampleConverter")
