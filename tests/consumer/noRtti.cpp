// A client built with -fno-rtti, as code that keeps its binaries small often
// is: its own classes that implement the library's interfaces have no run-time
// type information, which the library must not need. Prints "N passed, N
// failed" like main.cpp.
#include <talvenp/talvenp.h>

#include <cstdio>

using namespace nTALVEN100;

namespace {

// A stream writer of the client's, over the broker's memory writer: a class
// of its own, with a virtual table of its own that has no type information.
class tNamedWriter : public nQZORB100::tMemoryObjectWriter {
public:
    explicit tNamedWriter(const char* label) noexcept : name(label) {}
    const char* name;
};

}  // namespace

int main()
{
    int passed = 0;
    int failed = 0;
    auto expect = [&](bool condition, const char* what) {
        condition ? ++passed : ++failed;
        if (!condition) std::printf("consumer-nortti: FAILED: %s\n", what);
    };

    tStatus2 status;
    status.setCode(-4711, "nortti", __FILE__, __LINE__);
    tNamedWriter writer("statuses");
    i32 code = 0;
    status.writeExternal(writer, code);
    expect(code == 0 && writer.getSize() > 0, "a status written to the client's writer");
    nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tStatus2 readBack;
    readBack.readExternal(reader, code);
    expect(code == 0 && readBack.getCode() == -4711 && reader.getRemainingSize() == 0, "and read back whole");

    std::printf("consumer-nortti: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
