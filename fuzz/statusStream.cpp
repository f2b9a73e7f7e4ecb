// A status read from arbitrary bytes through the memory reader. Reading never
// crashes, leaks nothing (neither platform memory nor status-description heap
// blocks), asks for no more memory than a small multiple of the input, a
// failed read leaves the status it was reading into as it was, and no read
// changes the origin that status shared with a copy. Whatever was
// read writes back, reads again into the same status and then writes the same
// bytes; its text form stays within any buffer.
#include <qzorb/stream.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include "fuzzSupport.h"
#include "streamFuzzSupport.h"

#include <cstdlib>
#include <cstring>

using namespace nTALVEN100;

namespace {

// The text form into a buffer of the given size: terminated at its last byte,
// nothing written beyond it.
void expectTextFitsIn(const tStatus2& status, std::size_t size)
{
    constexpr std::size_t kGuard = 8;
    std::vector<char> buffer(size + kGuard, '\x5A');
    status.toString(buffer.data(), static_cast<u32>(size));
    if (size > 0 && std::memchr(buffer.data(), 0, size) == nullptr) std::abort();
    for (std::size_t i = size; i < size + kGuard; ++i)
        if (buffer[i] != '\x5A') std::abort();
}

void expectReadsBackAsItself(const tStatus2& status)
{
    const talvenpFuzz::tBytes first = talvenpFuzz::writtenForm(status, "the status read");
    tStatus2 again;
    talvenpFuzz::readWhole(again, first, "the status");
    if (!talvenpFuzz::sameStatus(status, again)) std::abort();
    const iStatus2Implementation* origin = status.getImplementation();
    if (origin != nullptr && origin->getDescription() != nullptr) {
        i32 castCode = 0;
        const auto* description = checkedCast<tStatus2Description>(origin->getDescription(), castCode);
        const auto* read = checkedCast<tStatus2Description>(again.getImplementation()->getDescription(), castCode);
        if (description != nullptr && (read == nullptr || !(*description == *read))) std::abort();
    }
    talvenpFuzz::expectSameBytes(first, talvenpFuzz::writtenForm(again, "the status read again"), "status");
}

// Reads the input into a status that holds an origin shared with a copy; the
// round trip only when memory is plentiful.
void readInto(const std::uint8_t* data, std::size_t size, bool plentiful)
{
    tStatus2 status;
    status.setCode(-7, "kept", "kept.cpp", 7);
    const iStatus2Implementation* keptOrigin = status.getImplementation();
    if (keptOrigin == nullptr) std::abort();
    const tStatus2 copy = status;

    nQZORB100::tMemoryObjectReader reader(data, size);
    i32 code = 0;
    const talvenpFuzz::tAllocationMeter meter;
    status.readExternal(reader, code);
    meter.expectProportionalTo(size, "reading a status");

    if (copy.getImplementation() != keptOrigin || copy.getCode() != -7 || keptOrigin->getLineNumber() != 7 ||
        std::strcmp(keptOrigin->getFileName(), "kept.cpp") != 0 || keptOrigin->getDescription() != nullptr)
        std::abort();
    if (code < 0) {
        if (status.getImplementation() != keptOrigin || status.getCode() != -7) std::abort();
    } else if (plentiful) {
        expectReadsBackAsItself(status);
    }
    expectTextFitsIn(status, 4096);
    expectTextFitsIn(status, size % 97);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvenpFuzz::silenceDebugOutput();
    const talvenpFuzz::tHeldMemory before;
    readInto(data, size, true);
    {
        // Room for the kept origin and a little more; one allocation fails.
        talvenpFuzz::tLittleMemory little(static_cast<u32>(256 + size * 7 % 1024));
        little.failAt(1 + size % 16);
        readInto(data, size, false);
    }
    before.expectUnchanged("reading a status");
    return 0;
}
