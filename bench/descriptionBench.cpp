// A description of five items of different kinds: rendered through the English
// translator, cloned, written to a memory stream and read back. There is no peer
// for this; the times are reported as they are.
#include <benchmark/benchmark.h>
#include <qzorb/stream.h>
#include <talvenp/talvenp.h>

#include "englishTranslator.h"

using namespace nTALVEN100;

namespace {

// Each benchmark builds one of these before its loop, so filling the description and the
// translator stays out of the measured time. The header and the items carry the numbers 1 to 5,
// and the translator's labels are keyed by the same numbers, so the two lists have to change
// together.
struct tFiveItems {
    tFiveItems()
    {
        tStatus2 status;
        description.addHeader(1, status);
        description.addReportItem(2, tIntrinsicTypeReportable<i32>(1800, status), status);
        description.addReportItem(3, tBoundedRangeReportable<i32>(100, 1500, status), status);
        description.addReportItem(4, tEnumPropertyReportable(40, 2, status), status);
        description.addReportItem(5, tIntrinsicTypeReportable<tWideString>(tWideString(u"C:/pump.ini"), status),
                                  status);
        translator.setUsageTypeLabel(1, u"The pump cannot start");
        translator.setUsageTypeLabel(2, u"Requested rate");
        translator.setUsageTypeLabel(3, u"Allowed rates");
        translator.setUsageTypeLabel(4, u"Valve");
        translator.setUsageTypeLabel(5, u"Settings");
        // These names are keyed by the 40 and 2 given to item 4, not by its number in the
        // description.
        translator.setPropertyName(40, u"valve");
        translator.setEnumValueName(40, 2, u"jammed");
    }
    tStatus2Description description;
    talvenpExample::tEnglishTranslator translator;
};

void descriptionRender(benchmark::State& state)
{
    tFiveItems five;
    for (auto _ : state) {
        // A new report and status for every pass, so no text carries over; making and destroying
        // them is part of the time.
        tWideString report;
        tStatus2 status;
        five.description.generateReport(five.translator, report, status);
        benchmark::DoNotOptimize(report.data());
    }
}
BENCHMARK(descriptionRender);

void descriptionClone(benchmark::State& state)
{
    tFiveItems five;
    for (auto _ : state) {
        i32 code = 0;
        nQZORB100::iCloneable* copy = five.description.clone(code);
        benchmark::DoNotOptimize(copy);
        // Deleting inside the loop keeps copies from piling up, so the row times clone and
        // deletion together.
        deleteThroughClass(copy, code);
    }
}
BENCHMARK(descriptionClone);

void descriptionWriteAndRead(benchmark::State& state)
{
    tFiveItems five;
    nQZORB100::tMemoryObjectWriter writer;
    for (auto _ : state) {
        // The writer outlives the pass; without this, the bytes of earlier passes would still
        // precede the new ones.
        writer.clear();
        i32 code = 0;
        five.description.writeExternal(writer, code);
        nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
        tStatus2Description again;
        again.readExternal(reader, code);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(descriptionWriteAndRead);

}  // namespace
