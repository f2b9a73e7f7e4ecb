// A client built with -fno-rtti, as code that keeps its binaries small often
// is: its own classes that implement the library's interfaces have no run-time
// type information, which the library must not need. Prints "N passed, N
// failed" like main.cpp.
#include <talvenp/talvenp.h>

#include <cstdio>
#include <cstring>

using namespace nTALVEN100;

namespace {

// A stream writer of the client's, over the broker's memory writer: a class
// of its own, with a virtual table of its own that has no type information.
class tNamedWriter : public nQZORB100::tMemoryObjectWriter {
public:
    explicit tNamedWriter(const char* label) noexcept : name(label) {}
    const char* name;
};

// A trace destination of the client's: what reaches it, joined.
class tCollected : public iTraceDestination {
public:
    iTraceDestination& put(const char* text, unsigned int count) override
    {
        for (unsigned int i = 0; i < count && length + 1 < sizeof joined; ++i) joined[length++] = text[i];
        joined[length] = '\0';
        return *this;
    }
    iTraceDestination& put(const char* text) override
    {
        unsigned int count = 0;
        while (text[count] != '\0') ++count;
        return put(text, count);
    }
    void configure(int, char**) override {}
    char* inquire(char* buffer, unsigned int size, unsigned int* length) override
    {
        if (length != nullptr) *length = 1;
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return buffer;
    }
    unsigned long open() override { return 1; }
    void close() override {}
    const char* getDescription() const override { return "collected"; }

    char joined[512] = {};
    unsigned int length = 0;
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

    // The engine asks which class a destination is of; a class without type
    // information is one of the client's, which gets its chunks through put.
    tCollected collected;
    tTrace& trace = tTrace::getInstance();
    trace.setDestination(collected);
    trace.configure("--prefixwidth 0 --truncation off --filename off --compname off");
    trace.putPrefix("nortti", tSSVersion(), 7, __FILE__, 100).put("to the client's destination").endl();
    trace.setDestination(tPALTraceDestination::getInstance());
    expect(std::strstr(collected.joined, "[7] to the client's destination\n") != nullptr,
           "a line into a destination of the client's");

    std::printf("consumer-nortti: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
