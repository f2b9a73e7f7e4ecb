#pragma once
// One sample of every reportable class of the library, shared by the
// robustness scenarios and the fuzz seeds. A class joins them all with one line
// in the table of reportableCatalog.cpp.
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include <vector>

namespace talvenpTest {

struct tReportableSample {
    // The registered name of the sample's class.
    const char* className;
    // Appends one item of the class, with typical values, to the description.
    void (*addTo)(nTALVEN100::tStatus2Description& description, nTALVEN100::tStatus2& status);
};

// Every sample, each class at least once.
const std::vector<tReportableSample>& reportableSamples();

// Appends one item of every sample, in table order.
void addEverySample(nTALVEN100::tStatus2Description& description, nTALVEN100::tStatus2& status);

// The name under which the catalog's string-ID converter is registered: it
// turns an ID n into "text n".
extern const char* const kSampleConverterName;

}  // namespace talvenpTest
