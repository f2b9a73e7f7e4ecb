// Call stacks a person can read: rendering a status's stack with functions and
// lines, module identity in streams (and the readers that know nothing of it),
// and talvenp-status symbolising in another process afterwards.
#include <gtest/gtest.h>
#include <talvenp/talvenp.h>

#include "callStackTestSupport.h"
#include "support/childProcess.h"

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <link.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace nTALVEN100;

extern "C" int callStackRecordWithoutDebugInfo(tStatus2& status);
extern "C" int callStackRecordWithoutAddressRanges(tStatus2& status);

namespace {

constexpr int kRecordLine = __LINE__ + 5;
// Not inlined, and not ending in the call, so that the record's first return
// address lies in this function.
__attribute__((noinline)) i32 recordInThisFunction(tStatus2& status)
{
    status.setCode(-7, "probe", "probe.cpp", 11);
    return status.getCode();
}

std::string render(const tStatus2& status, const char* searchPath = nullptr)
{
    std::vector<char> text(16384);
    renderCallStack(status, text.data(), static_cast<u32>(text.size()), searchPath);
    return text.data();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

std::string hex(u64 value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string fixture(const char* name) { return std::string(TALVENP_CALLSTACK_FIXTURES) + "/" + name; }

}  // namespace

TEST(CallStackText, FirstFrameNamesTheRecordingFunctionWithItsFileAndLine)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    ASSERT_EQ(recordInThisFunction(status), -7);
    u64 entries[iStatus2Implementation::kCallStackDepth];
    status.getImplementation()->getCallStack64(entries);

    const std::string text = render(status);
    const std::string first = firstLine(text);
    EXPECT_EQ(first.rfind("#0 " + hex(entries[0]) + " test_callstack+0x", 0), 0u) << text;
    EXPECT_NE(first.find("recordInThisFunction("), std::string::npos) << text;
    EXPECT_NE(first.find("callStackTest.cpp:" + std::to_string(kRecordLine) + ")\n"), std::string::npos) << text;
    // One frame a line, numbered, down to the test runner.
    EXPECT_NE(text.find("\n#1 " + hex(entries[1]) + " "), std::string::npos) << text;
    EXPECT_NE(text.find("main"), std::string::npos) << text;

    // A buffer that is too small holds the beginning, terminated.
    char small[12];
    EXPECT_EQ(renderCallStack(status, small, sizeof small), 11u);
    EXPECT_EQ(std::string(small), text.substr(0, 11));
    // A status without origin renders nothing.
    EXPECT_EQ(render(tStatus2()), "");
}

TEST(CallStackText, WithoutDebugInformationAFrameIsModulePlusOffset)
{
    tStatus2 status;
    ASSERT_EQ(callStackRecordWithoutDebugInfo(status), -8);
    u64 entries[iStatus2Implementation::kCallStackDepth];
    status.getImplementation()->getCallStack64(entries);
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(entries[0]), &where), 0);
    const u64 offset = entries[0] - reinterpret_cast<std::uintptr_t>(where.dli_fbase);
    // No symbol table and no line information: exactly the module and offset.
    EXPECT_EQ(firstLine(render(status)), "#0 " + hex(entries[0]) + " libcallStackNoDebugInfo.so+" + hex(offset) + "\n");
    // The caller in the module with debug information is still named.
    if (callStackSymbolisationAvailable()) {
        EXPECT_NE(render(status).find(" CallStackText_WithoutDebugInformation"), std::string::npos) << render(status);
    }
}

// A module whose debug information has no table of address ranges (clang
// writes none; libdw before 0.189 then finds no unit for any address) still
// names the function, its file and its line.
TEST(CallStackText, AModuleWithoutAddressRangesNamesTheFileAndLine)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    ASSERT_EQ(callStackRecordWithoutAddressRanges(status), -10);
    const std::string first = firstLine(render(status));
    EXPECT_NE(first.find(" libcallStackNoAddressRanges.so+0x"), std::string::npos) << first;
    EXPECT_NE(first.find("recordWithoutRanges("), std::string::npos) << first;
    EXPECT_NE(first.find("rangesRecorder.cpp:10)\n"), std::string::npos) << first;
}

// A function of a class defined inside another function, such as a lambda's
// call operator, is described inside the defining function's debug
// information, whose own code does not hold it; it is still found with its
// file and line.
TEST(CallStackText, ALambdaNamesItsFileAndLine)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    tStatus2 status;
    u32 recordLine = 0;
    const auto record = [&status, &recordLine ]() __attribute__((noinline))
    {
        status.setCode(-14, "test", __FILE__, recordLine = __LINE__);
        return status.getCode();
    };
    ASSERT_EQ(-14, record());
    const std::string first = firstLine(render(status));
    EXPECT_NE(first.find("{lambda()#1}::operator()() const ("), std::string::npos) << first;
    EXPECT_NE(first.find("callStackTest.cpp:" + std::to_string(recordLine) + ")\n"), std::string::npos) << first;
}

// A module loaded by a path relative to the working directory, as a program
// loads its plugins ("./plugin.so"), is named with its function and file.
TEST(CallStackText, AModuleLoadedByARelativePathNamesTheFunction)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(TALVENP_RELATIVE_MODULE_DIR));
    void* module = dlopen("./" TALVENP_RELATIVE_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto* record = reinterpret_cast<int (*)(tStatus2&)>(dlsym(module, "callStackRecordRelative"));
    ASSERT_NE(nullptr, record);
    // Rendered first after the program went back to another working
    // directory, where the relative path names nothing, and then where it was
    // loaded.
    std::string here;
    std::string elsewhere;
    {
        tStatus2 status;
        EXPECT_EQ(-12, record(status));
        EXPECT_EQ(0, chdir(previous));
        elsewhere = firstLine(render(status));
        EXPECT_EQ(0, chdir(TALVENP_RELATIVE_MODULE_DIR));
        here = firstLine(render(status));
        EXPECT_EQ(0, chdir(previous));
    }
    EXPECT_EQ(0, dlclose(module));
    for (const std::string& first : {here, elsewhere}) {
        EXPECT_NE(first.find(" " TALVENP_RELATIVE_MODULE_NAME "+0x"), std::string::npos) << first;
        EXPECT_NE(first.find("recordRelative("), std::string::npos) << first;
        EXPECT_NE(first.find("relativeRecorder.cpp:9)"), std::string::npos) << first;
    }
}

// The C library does not give the lock of its list of loaded objects back in
// the child of a fork. A child forked while another thread holds it records and
// renders a status, and finds the module of each frame without that lock.
TEST(CallStackText, AChildForkedWhileTheObjectListIsHeldFindsTheModules)
{
    tStatus2 before;
    ASSERT_EQ(callStackRecordWithoutDebugInfo(before), -8);
    const std::string expected = firstLine(render(before));
    ASSERT_NE(expected.find(" libcallStackNoDebugInfo.so+0x"), std::string::npos) << expected;

    const int code = talvenpTest::exitCodeOfChildForkedWhileHeld(
        [] {
            dl_iterate_phdr(
                [](dl_phdr_info*, std::size_t, void*) {
                    talvenpTest::tHold::holdHere();
                    return 1;
                },
                nullptr);
        },
        [&] {
            tStatus2 status;
            if (callStackRecordWithoutDebugInfo(status) != -8) return 1;
            return firstLine(render(status)) == expected ? 0 : 2;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(0, code) << "(" << talvenpTest::kChildHung << ": the child hung)";
}

// The stream form as a reader of the layout before module identity reads it,
// written from the documented steps: the fields, the excess bytes dropped.
struct tTodaysReading {
    u32 byteCount = 0;
    i32 code = 0;
    u32 originFlag = 0;
    u32 originByteCount = 0;
    std::string names;
    u32 line = 0;
    u32 low[10] = {};
    i32 originCode = 0;
    u32 descriptionFlag = 0;
    u32 reserved = 0;
    std::string description;
    u32 high[10] = {};
    i32 status = 0;

    std::string fields() const
    {
        std::string text = std::to_string(code) + "/" + std::to_string(originFlag) + "/" + names + "/" +
                           std::to_string(line) + "/" + std::to_string(originCode) + "/" +
                           std::to_string(descriptionFlag) + "/" + std::to_string(reserved) + "/" + description;
        for (u32 i = 0; i < 10; ++i) text += "/" + hex((u64{high[i]} << 32) | low[i]);
        return text;
    }
};

tTodaysReading readTodaysLayout(const std::string& bytes)
{
    tTodaysReading r;
    nQZORB100::tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32& s = r.status;
    nQZORB100::tByte byte = 0;
    reader.readU32(r.byteCount, s);
    reader.readI32(r.code, s);
    reader.readU32(r.originFlag, s);
    for (u32 i = 8; i < r.byteCount && s >= 0; ++i) reader.readByte(byte, s);
    reader.readU32(r.originByteCount, s);
    for (u32 i = 0; i < 125 && s >= 0; ++i) {
        reader.readByte(byte, s);
        r.names.push_back(byte != 0 ? static_cast<char>(byte) : '.');
    }
    reader.readU32(r.line, s);
    for (u32& word : r.low) reader.readU32(word, s);
    reader.readI32(r.originCode, s);
    reader.readU32(r.descriptionFlag, s);
    if (r.originByteCount >= 181) reader.readU32(r.reserved, s);
    for (u32 i = 181; i < r.originByteCount && s >= 0; ++i) reader.readByte(byte, s);
    if (r.descriptionFlag != 0 && s >= 0) {
        nQZORB100::tObject* object = reader.readObject(s);
        i32 ignored = 0;
        if (checkedCast<iStatus2Description>(object, s) != nullptr)
            r.description = object->getClass(ignored).getNameText();
        if (object != nullptr) deleteThroughClass(object, ignored);
    }
    if (r.reserved != 0)
        for (u32& word : r.high) reader.readU32(word, s);
    EXPECT_EQ(reader.getRemainingSize(), 0u);
    return r;
}

TEST(CallStackStreams, TodaysReaderReadsTheStreamWithIdentityAsTheOneWithout)
{
    const std::string plain = talvenpTest::readFile(fixture("statusWithoutIdentity.bin"));
    const std::string identity = talvenpTest::readFile(fixture("statusWithIdentity.bin"));
    ASSERT_FALSE(plain.empty());
    ASSERT_GT(identity.size(), plain.size());

    const tTodaysReading a = readTodaysLayout(plain);
    const tTodaysReading b = readTodaysLayout(identity);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(a.originByteCount, 181u);
    EXPECT_GT(b.originByteCount, 181u);
    EXPECT_EQ(a.fields(), b.fields());
    EXPECT_EQ(a.description, "nTALVEN100::tStatus2Description");

    // The library reads both to the same status; only the one with identity
    // knows its modules.
    tStatus2 fromPlain, fromIdentity;
    i32 code = 0;
    nQZORB100::tMemoryObjectReader plainReader(plain.data(), plain.size());
    fromPlain.readExternal(plainReader, code);
    nQZORB100::tMemoryObjectReader identityReader(identity.data(), identity.size());
    fromIdentity.readExternal(identityReader, code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(talvenpTest::textForm(fromPlain), talvenpTest::textForm(fromIdentity));
    EXPECT_EQ(render(fromPlain).find("+0x"), std::string::npos) << render(fromPlain);
    EXPECT_NE(render(fromIdentity).find("#0 0x555555555267 oldFixtureWriter+0x1267"), std::string::npos)
        << render(fromIdentity);

    // Written again, each is the stream it was read from, byte for byte: a read
    // stack keeps its identity and never takes this process's modules.
    const bool previous = setCallStackIdentityInStreams(true);
    for (const auto& [status, bytes] : {std::pair{&fromPlain, &plain}, std::pair{&fromIdentity, &identity}}) {
        nQZORB100::tMemoryObjectWriter writer;
        i32 writeCode = 0;
        status->writeExternal(writer, writeCode);
        EXPECT_EQ(writeCode, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.getData()), writer.getSize()), *bytes);
    }
    setCallStackIdentityInStreams(previous);
}

TEST(CallStackStreams, IdentityIsWrittenOnlyWhenAskedAndReadsAsExcessBytesOtherwise)
{
    tStatus2 status;
    recordInThisFunction(status);
    std::string streams[2];
    for (int on = 0; on < 2; ++on) {
        const bool previous = setCallStackIdentityInStreams(on != 0);
        nQZORB100::tMemoryObjectWriter writer;
        i32 code = 0;
        status.writeExternal(writer, code);
        setCallStackIdentityInStreams(previous);
        ASSERT_EQ(code, 0);
        streams[on].assign(reinterpret_cast<const char*>(writer.getData()), writer.getSize());
    }
    const tTodaysReading off = readTodaysLayout(streams[0]);
    const tTodaysReading on = readTodaysLayout(streams[1]);
    EXPECT_EQ(off.originByteCount, 181u);
    EXPECT_GT(on.originByteCount, 181u);
    EXPECT_EQ(off.fields(), on.fields());

    // A corrupt identity (its bytes flipped) is dropped as excess bytes: the
    // status reads as it would without.
    std::string damaged = streams[1];
    const std::size_t marker = damaged.find(std::string("\x04T\x04V\x04M\x04I", 8));
    ASSERT_NE(marker, std::string::npos);
    damaged[marker + 1] = 'X';
    tStatus2 read;
    i32 code = 0;
    nQZORB100::tMemoryObjectReader reader(damaged.data(), damaged.size());
    read.readExternal(reader, code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(talvenpTest::textForm(read), talvenpTest::textForm(status));
    EXPECT_EQ(render(read).find("+0x"), std::string::npos) << render(read);
}

#ifdef TALVENP_STATUS_TOOL

TEST(CallStackStreams, TalvenpStatusSymbolisesAStreamFileOfAnotherProcess)
{
    if (!callStackSymbolisationAvailable()) GTEST_SKIP() << "libdw cannot be loaded here";
    const talvenpTest::tScratchDirectory directory("stream");
    const std::string path = directory.file("status.bin");
    tStatus2 status;
    recordInThisFunction(status);
    const bool previous = setCallStackIdentityInStreams(true);
    i32 code = 0;
    {
        nQZORB100::tFileObjectWriter writer(path.c_str(), false, code);
        status.writeExternal(writer, code);
        writer.close(code);
    }
    setCallStackIdentityInStreams(previous);
    ASSERT_EQ(code, 0);

    talvenpTest::tRun run = talvenpTest::runTool(path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Call stack:\n#0 0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" test_callstack+0x"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("recordInThisFunction("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("callStackTest.cpp:" + std::to_string(kRecordLine) + ")"), std::string::npos)
        << run.output;

    // A module that moved is found by its build ID in a search path.
    const std::string moved = directory.file("moved");
    std::filesystem::create_directories(moved);
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    std::filesystem::copy_file(program, moved + "/renamed-program");
    std::string bytes = talvenpTest::readFile(path);
    const std::string name = std::filesystem::path(program).filename().string();
    // The recorded path, byte by byte in the stream, points nowhere now.
    std::string tagged;
    for (char c : std::string(program)) tagged += std::string("\x04", 1) + c;
    const std::size_t at = bytes.find(tagged);
    ASSERT_NE(at, std::string::npos);
    bytes[at + tagged.size() - 1] = 'Q';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    run = talvenpTest::runTool(path);
    EXPECT_EQ(run.output.find("recordInThisFunction("), std::string::npos) << run.output;
    run = talvenpTest::runTool("--search-path " + moved + " " + path);
    EXPECT_NE(run.output.find("recordInThisFunction("), std::string::npos) << run.output;
}

#endif
