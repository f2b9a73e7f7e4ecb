// A status description read from arbitrary bytes through the memory reader.
// Reading never crashes, leaks nothing, asks for no more memory than a small
// multiple of the input, and a read that fails at its count leaves the items
// the description held. Whatever was read (all of it, or the items before a
// failure) renders through a translator, clones into an equal description,
// answers for every item, writes back, reads again into an equal description
// and then writes the same bytes.
#include <qzorb/stream.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include "englishTranslator.h"
#include "fuzzSupport.h"
#include "streamFuzzSupport.h"

#include <cstdlib>

using namespace nTALVEN100;

namespace {

// Whether the read failed at its count: the count could not be read, or it
// promised more items (of at least an i32 and a u32 each) than the data held.
bool countRefused(const std::uint8_t* data, std::size_t size, std::size_t position)
{
    if (position == 0) return true;
    if (position != nQZORB100::kEncodedSizeU32) return false;
    const u64 count = u64{data[1]} | u64{data[2]} << 8 | u64{data[3]} << 16 | u64{data[4]} << 24;
    return count * (nQZORB100::kEncodedSizeI32 + nQZORB100::kEncodedSizeU32) > size - position;
}

void expectCloneEqual(const tStatus2Description& description)
{
    i32 code = 0;
    nQZORB100::iCloneable* copy = description.clone(code);
    if ((copy == nullptr) != (code < 0)) std::abort();
    if (copy == nullptr) return;
    const auto* cloned = checkedCast<tStatus2Description>(copy, code);
    if (cloned == nullptr) std::abort();
    // A floating-point NaN is not equal to itself, so neither is a description
    // that holds one; every other description equals its clone.
    if (description == description && !(*cloned == description)) std::abort();
    i32 deleteCode = 0;
    deleteThroughClass(copy, deleteCode);
    if (deleteCode != 0) std::abort();
}

void expectEveryItemAnswers(const tStatus2Description& description)
{
    tStatus2 status;
    const u32 count = description.getNumberOfReportItems(status);
    for (u32 index = 0; index < count && !status.isFatal(); ++index) {
        tString name;
        description.getReportableClassNameAtIndex(index, name, status);
        u32 found = ~0u;
        if (description.findMatchingReportable(name, found, status, index) != 1 || found != index) std::abort();
        if ((description.getReportablePtrAtIndex(index, status) == nullptr) != name.empty()) std::abort();
        (void)description.getUsageTypeAtIndex(index, status);
    }
    // Nothing here can fail but memory, and memory does not run out.
    if (status.getCode() != 0) std::abort();
}

void expectReadsBackAsItself(const tStatus2Description& description)
{
    const talvenpFuzz::tBytes first = talvenpFuzz::writtenForm(description, "the description read");
    tStatus2Description again;
    talvenpFuzz::readWhole(again, first, "the description");
    if (description == description && !(again == description)) std::abort();  // NaN is not equal to itself
    talvenpFuzz::expectSameBytes(first, talvenpFuzz::writtenForm(again, "the description read again"), "description");
}

// Reads the input into a description that holds an item, then does with it
// whatever a caller may. With little memory, one allocation of the read fails
// and the small heap may run full; what was read is then used with plentiful
// platform memory again.
void readInto(const std::uint8_t* data, std::size_t size, talvenpFuzz::tLittleMemory* little)
{
    static const talvenpExample::tEnglishTranslator translator;
    tStatus2 building;
    tStatus2Description description(building);
    description.addNewline(building);
    tStatus2Description held(building);
    held.addNewline(building);
    if (building.getCode() != 0) std::abort();

    if (little != nullptr) little->failAt(1 + size % 16);
    nQZORB100::tMemoryObjectReader reader(data, size);
    i32 code = 0;
    const talvenpFuzz::tAllocationMeter meter;
    description.readExternal(reader, code);
    meter.expectProportionalTo(size, "reading a description");
    if (little != nullptr) little->stopFailing();
    if (code < 0 && countRefused(data, size, reader.getPosition()) && !(description == held)) std::abort();

    tStatus2 status;
    tWideString report;
    description.generateReport(translator, report, status);
    expectCloneEqual(description);
    expectEveryItemAnswers(description);
    expectReadsBackAsItself(description);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvenpFuzz::silenceDebugOutput();
    const talvenpFuzz::tHeldMemory before;
    readInto(data, size, nullptr);
    {
        talvenpFuzz::tLittleMemory little(static_cast<u32>(64 + size * 7 % 512));
        readInto(data, size, &little);
    }
    before.expectUnchanged("reading a description");
    return 0;
}
