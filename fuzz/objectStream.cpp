// Any object of the library read from arbitrary bytes as a nested object, the
// way a description reads its reportables: the class is chosen by the name in
// the stream, so every registered class (reportables, descriptions, report
// items, whatever is added later) is read from the data of any other. Reading
// never crashes, leaks nothing, and asks for no more memory than a small
// multiple of the input. An object that comes back writes back, reads again
// and then writes the same bytes, and so does its clone.
#include <qzorb/interfaces.h>
#include <qzorb/stream.h>
#include <talvenp/classPattern.h>

#include "fuzzSupport.h"
#include "streamFuzzSupport.h"

#include <cstdlib>

using namespace nTALVEN100;
using nQZORB100::iCloneable;
using nQZORB100::iExternalizable;
using nQZORB100::tObject;

namespace {

const iExternalizable* externalizable(const tObject* object)
{
    return static_cast<const iExternalizable*>(object->___CPPKRLDynamicCast(&iExternalizable::___classID));
}

talvenpFuzz::tBytes writtenObject(const tObject* object, const char* what)
{
    nQZORB100::tMemoryObjectWriter writer;
    i32 code = 0;
    writer.writeObject(externalizable(object), code);
    if (code != 0) {
        std::fprintf(stderr, "writing %s failed with %d\n", what, code);
        std::abort();
    }
    return talvenpFuzz::tBytes(writer.getData(), writer.getData() + writer.getSize());
}

void destroy(tObject* object)
{
    i32 code = 0;
    deleteThroughClass(object, code);
    if (code != 0) std::abort();
}

void expectReadsBackAsItself(const tObject* object)
{
    const talvenpFuzz::tBytes first = writtenObject(object, "the object read");
    nQZORB100::tMemoryObjectReader reader(first.data(), first.size());
    i32 code = 0;
    tObject* again = reader.readObject(code);
    if (again == nullptr || code < 0 || reader.getRemainingSize() != 0) {
        std::fprintf(stderr, "reading the written object again: %d, %zu bytes left\n", code, reader.getRemainingSize());
        std::abort();
    }
    talvenpFuzz::expectSameBytes(first, writtenObject(again, "the object read again"), "object");
    destroy(again);

    const auto* cloneable = static_cast<const iCloneable*>(object->___CPPKRLDynamicCast(&iCloneable::___classID));
    if (cloneable == nullptr) return;
    i32 cloneCode = 0;
    iCloneable* copy = cloneable->clone(cloneCode);
    // A clone fails only by memory or by a failure the object carries; it
    // carries none when its reading succeeded.
    if (copy == nullptr) std::abort();
    talvenpFuzz::expectSameBytes(first, writtenObject(copy, "the clone"), "clone");
    destroy(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvenpFuzz::silenceDebugOutput();
    const talvenpFuzz::tHeldMemory before;
    {
        nQZORB100::tMemoryObjectReader reader(data, size);
        i32 code = 0;
        const talvenpFuzz::tAllocationMeter meter;
        tObject* object = reader.readObject(code);
        meter.expectProportionalTo(size, "reading an object");
        if (object != nullptr) {
            // Only an externalisable object that read itself without error comes back.
            if (code < 0 || externalizable(object) == nullptr) std::abort();
            expectReadsBackAsItself(object);
            destroy(object);
        }
    }
    before.expectUnchanged("reading an object");
    return 0;
}
