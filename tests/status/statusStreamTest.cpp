// The stream form of a status: what is written, what is read back, and how
// streams of other layouts, corrupt and truncated ones are read.
#include <gtest/gtest.h>
#include <qzorb/guid.h>
#include <qzorb/stream.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tIntrinsicTypeReportable.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include "patternTestClasses.h"
#include "status/tStatus2Implementation.h"
#include "statusTestSupport.h"
#include "support/allocationSweep.h"
#include "support/files.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace nTALVEN100;
using nQZORB100::tByte;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;
using talvenpTest::bytesOf;
using talvenpTest::callStackOf;
using talvenpTest::heapState;
using talvenpTest::noteOf;
using talvenpTest::tNoteDescription;

namespace {

// Hand-written streams, for layouts this library does not write itself.
struct tStreamBuilder {
    // One writer and one stream status serve the whole chain of calls. The steps do not check the
    // status themselves; data() does so once at the end.
    tMemoryObjectWriter writer;
    i32 status = 0;

    // The comma operator runs the write first and then yields the builder, so that calls can be
    // chained.
    tStreamBuilder& u32v(u32 value) { return writer.writeU32(value, status), *this; }
    tStreamBuilder& i32v(i32 value) { return writer.writeI32(value, status), *this; }
    tStreamBuilder& bytes(const std::string& field, std::size_t size)
    {
        // Exactly size bytes are written, whatever the length of the text: "old" in a field of 24
        // gives 3 characters and 21 zero bytes, and a longer text is cut. No terminator is added
        // to a text that fills its field.
        for (std::size_t i = 0; i < size; ++i)
            writer.writeByte(static_cast<tByte>(i < field.size() ? field[i] : '\0'), status);
        return *this;
    }
    tStreamBuilder& object(const nQZORB100::iExternalizable* value)
    {
        writer.writeObject(value, status);
        return *this;
    }
    // The origin up to and including the description flag.
    tStreamBuilder& origin(u32 byteCount, const std::string& component, const std::string& file, u32 line,
                           const std::vector<u32>& low, i32 code, u32 descriptionFlag)
    {
        // The byte count is written as given and not worked out, so that tests can state a wrong
        // one. What follows it here is 24 + 101 + 4 for the line + 40 for ten words + 4 for the
        // code + 4 for the flag = 177 bytes. The reserved word that the caller adds brings this to
        // 181.
        u32v(byteCount).bytes(component, 24).bytes(file, 101).u32v(line);
        for (u32 word : low) u32v(word);
        return i32v(code).u32v(descriptionFlag);
    }
    std::vector<std::uint8_t> data() const
    {
        EXPECT_EQ(status, 0);
        return bytesOf(writer);
    }
};

// Ten different words, one per stack entry, so that a lost or exchanged word shows up.
const std::vector<u32> kLow = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009};
// The matching upper halves, again all different. The first entry becomes 0x7F00001000 when joined
// with its low word.
const std::vector<u32> kHigh = {0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x76};

// A reader that counts the single bytes asked of it.
class tCountingReader : public nQZORB100::iObjectReader {
public:
    explicit tCountingReader(const std::vector<std::uint8_t>& data) : _inner(data.data(), data.size()) {}
    std::size_t bytesRead = 0;

    void readString(tString& v, i32& s) noexcept override { _inner.readString(v, s); }
    void readWideString(tWideString& v, i32& s) noexcept override { _inner.readWideString(v, s); }
    void readBool(bool& v, i32& s) noexcept override { _inner.readBool(v, s); }
    void readByte(tByte& v, i32& s) noexcept override
    {
        // Counted before the read is tried, so that an attempt that finds the end of the data
        // counts too. Bytes read inside readObject go through the inner reader and are not
        // counted.
        ++bytesRead;
        _inner.readByte(v, s);
    }
    void readI16(std::int16_t& v, i32& s) noexcept override { _inner.readI16(v, s); }
    void readU16(std::uint16_t& v, i32& s) noexcept override { _inner.readU16(v, s); }
    void readI32(i32& v, i32& s) noexcept override { _inner.readI32(v, s); }
    void readU32(u32& v, i32& s) noexcept override { _inner.readU32(v, s); }
    void readI64(i64& v, i32& s) noexcept override { _inner.readI64(v, s); }
    void readU64(u64& v, i32& s) noexcept override { _inner.readU64(v, s); }
    void readF32(float& v, i32& s) noexcept override { _inner.readF32(v, s); }
    void readF64(f64& v, i32& s) noexcept override { _inner.readF64(v, s); }
    nQZORB100::tObject* readObject(i32& s) noexcept override { return _inner.readObject(s); }
    bool checkCount(u32 c, u32 m, i32& s) noexcept override { return _inner.checkCount(c, m, s); }
    std::size_t getRemainingSize() const noexcept override { return _inner.getRemainingSize(); }

private:
    tMemoryObjectReader _inner;
};

// The fixed names, code and line are the values that the layout and round trip tests expect to
// find again, so they have to be changed together. The text of the note is the only part that
// differs between callers.
tStatus2 recordedWithNote(const char* note)
{
    tStatus2 status;
    status.setCode(-88600, "componentOfTheTest", "tests/status/statusStreamTest.cpp", 1234);
    EXPECT_EQ(status.setDescription(tNoteDescription(note)), 1u);
    return status;
}

std::vector<std::uint8_t> streamOf(const tStatus2& status)
{
    tMemoryObjectWriter writer;
    i32 streamStatus = 0;
    status.writeExternal(writer, streamStatus);
    EXPECT_EQ(streamStatus, 0);
    return bytesOf(writer);
}

// Reads a status from data (a copy of exactly its size, so that any read beyond
// it is caught) and returns the stream status.
i32 readInto(tStatus2& status, const std::vector<std::uint8_t>& data)
{
    const std::vector<std::uint8_t> exact(data);
    tMemoryObjectReader reader(exact.data(), exact.size());
    // Has to start at 0, since a status that is already an error makes readExternal return without
    // reading.
    i32 streamStatus = 0;
    status.readExternal(reader, streamStatus);
    return streamStatus;
}

}  // namespace

TEST(StatusStream, StatusWithoutOriginWritesThreeValues)
{
    const tStatus2 status = talvenpTest::statusWithoutOrigin(-5);
    const std::vector<std::uint8_t> data = streamOf(status);
    tMemoryObjectReader reader(data.data(), data.size());
    i32 streamStatus = 0;
    // The flag starts at 7, so that the 0 expected below must have come from the stream.
    u32 count = 0, flag = 7;
    i32 code = 0;
    reader.readU32(count, streamStatus);
    reader.readI32(code, streamStatus);
    reader.readU32(flag, streamStatus);
    EXPECT_EQ(streamStatus, 0);
    // The count covers what follows it, the code and the origin flag with 4 bytes each, and not
    // itself.
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(reader.getRemainingSize(), 0u);

    // With an error on entry nothing is written.
    tMemoryObjectWriter writer;
    streamStatus = -1;
    // The status has an origin and a description, so there would be plenty to write; the empty
    // writer shows that the error on entry stops the very first value too.
    recordedWithNote("x").writeExternal(writer, streamStatus);
    EXPECT_EQ(writer.getSize(), 0u);
    EXPECT_EQ(streamStatus, -1);
}

TEST(StatusStream, OriginIsWrittenInItsLayout)
{
    const tStatus2 status = recordedWithNote("layout");
    const std::vector<u64> stack = callStackOf(status);
    const std::vector<std::uint8_t> data = streamOf(status);
    tMemoryObjectReader reader(data.data(), data.size());
    i32 s = 0;
    // Both lambdas share s with the direct reads. After a failed read the values no longer mean
    // anything, and the check of s at the end covers them all.
    auto u32At = [&] {
        u32 value = 0;
        reader.readU32(value, s);
        return value;
    };
    auto field = [&](std::size_t size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            tByte b = 0;
            reader.readByte(b, s);
            bytes.push_back(static_cast<char>(b));
        }
        return bytes;
    };
    // The reads from here on follow the order of the stream: the status's count, code and origin
    // flag, then the origin's own count and fields. Moving a line changes what it reads.
    EXPECT_EQ(u32At(), 8u);
    i32 code = 0;
    reader.readI32(code, s);
    EXPECT_EQ(code, -88600);
    EXPECT_EQ(u32At(), 1u);
    // 24 + 101 + 4 for the line + 10 * 4 for the low halves + 4 for the code + 4 for the
    // description flag + 4 for the reserved word = 181.
    EXPECT_EQ(u32At(), 181u);
    // The name has 18 characters, so 6 zero bytes fill the field of 24. In the next field 33
    // characters and 68 zero bytes make 101.
    EXPECT_EQ(field(24), std::string("componentOfTheTest") + std::string(6, '\0'));
    EXPECT_EQ(field(101), std::string("tests/status/statusStreamTest.cpp") + std::string(68, '\0'));
    EXPECT_EQ(u32At(), 1234u);
    // Whether upper halves are written depends on where the program was loaded, so it is worked
    // out from the recorded stack and not assumed. A single entry above 32 bits is enough.
    bool upperHalves = false;
    for (u64 entry : stack) {
        EXPECT_EQ(u32At(), static_cast<u32>(entry));
        upperHalves = upperHalves || (entry >> 32) != 0;
    }
    // A 32-bit host writes the 32-bit layout: no upper halves to carry.
    if (sizeof(std::uintptr_t) == 4) {
        EXPECT_FALSE(upperHalves);
    }
    reader.readI32(code, s);
    EXPECT_EQ(code, -88600);
    EXPECT_EQ(u32At(), 1u);                     // a description follows
    EXPECT_EQ(u32At(), upperHalves ? 1u : 0u);  // and the upper halves after it
    // The description stands between the reserved word and the upper halves. The object read
    // belongs to the test, which therefore destroys it through its class.
    nQZORB100::tObject* description = reader.readObject(s);
    ASSERT_NE(description, nullptr);
    i32 deleteStatus = 0;
    deleteThroughClass(description, deleteStatus);
    // These ten words come after the 181 bytes that the origin's count covers. The reserved word
    // is what announces them, so a reader that ignored it would stop 40 bytes short.
    if (upperHalves) {
        for (u64 entry : stack) EXPECT_EQ(u32At(), static_cast<u32>(entry >> 32));
    }
    EXPECT_EQ(s, 0);
    EXPECT_EQ(reader.getRemainingSize(), 0u);
}

TEST(StatusStream, RoundTripLosesNothing)
{
    const tStatus2 original = recordedWithNote("a note that travels");
    tStatus2 target;
    target.setCode(3, "other", "other.cpp", 1);  // replaced by what is read
    const auto heapBefore = heapState();
    ASSERT_EQ(readInto(target, streamOf(original)), 0);

    EXPECT_EQ(target.getCode(), -88600);
    const iStatus2Implementation* read = target.getImplementation();
    ASSERT_NE(read, nullptr);
    // The original is still alive here, so a different pointer proves that the values were built
    // from the stream and not shared with it.
    EXPECT_NE(read, original.getImplementation());
    EXPECT_EQ(read->getCode(), -88600);
    EXPECT_STREQ(read->getComponentName(), "componentOfTheTest");
    EXPECT_STREQ(read->getFileName(), "tests/status/statusStreamTest.cpp");
    EXPECT_EQ(read->getLineNumber(), 1234u);
    EXPECT_EQ(callStackOf(target), callStackOf(original));
    ASSERT_NE(noteOf(target), nullptr);
    EXPECT_NE(noteOf(target), noteOf(original));
    EXPECT_EQ(noteOf(target)->getText(), "a note that travels");
    // The old origin went back to the heap; the new one and its description came from it.
    EXPECT_EQ(heapState().allocations, heapBefore.allocations + 1);

    // And the same again: reading what was read writes the same stream.
    EXPECT_EQ(streamOf(target), streamOf(original));
}

TEST(StatusStream, RoundTripWithoutDescriptionOrOrigin)
{
    tStatus2 warning;
    warning.setCode(17, "warn", "warn.cpp", 5);
    const tStatus2 withoutOrigin = talvenpTest::statusWithoutOrigin(-3);
    // Gives both entries of the list below the type pointer to const. With the address of warning
    // itself the types would differ, and the list could not be deduced.
    const tStatus2& recorded = warning;
    for (const tStatus2* original : {&recorded, &withoutOrigin}) {
        // The target starts with an origin and a description of its own, so that the read has
        // something to remove. A description left over from before would show in the last check.
        tStatus2 target = recordedWithNote("old");
        ASSERT_EQ(readInto(target, streamOf(*original)), 0);
        EXPECT_EQ(target.getCode(), original->getCode());
        EXPECT_EQ(target.getImplementation() == nullptr, original->getImplementation() == nullptr);
        EXPECT_EQ(noteOf(target), nullptr);
    }
}

TEST(StatusStream, ThirtyTwoBitLayoutReadsWithUpperHalvesZero)
{
    const tNoteDescription note("from a 32-bit host");
    for (const bool withDescription : {false, true}) {
        SCOPED_TRACE(withDescription);
        tStreamBuilder stream;
        stream.u32v(8).i32v(-2).u32v(1);
        // The reserved word is 0, so no upper halves follow, with or without a description.
        stream.origin(181, "old", "old.cpp", 77, kLow, -2, withDescription ? 1 : 0).u32v(0);
        if (withDescription) stream.object(&note);
        stream.i32v(4242);  // what follows the status in the stream

        const std::vector<std::uint8_t> data = stream.data();
        tMemoryObjectReader reader(data.data(), data.size());
        i32 s = 0;
        tStatus2 status;
        status.readExternal(reader, s);
        ASSERT_EQ(s, 0);
        EXPECT_EQ(status.getCode(), -2);
        const std::vector<u64> stack = callStackOf(status);
        // The comparison is made in 64 bits, so equality with the low word also means that the
        // upper half is zero.
        for (std::size_t i = 0; i < stack.size(); ++i) EXPECT_EQ(stack[i], kLow[i]);
        EXPECT_STREQ(status.getImplementation()->getComponentName(), "old");
        EXPECT_EQ(status.getImplementation()->getLineNumber(), 77u);
        EXPECT_EQ(noteOf(status) != nullptr, withDescription);

        std::vector<char> text(2048);
        status.toString(text.data(), 2048);
        EXPECT_NE(std::string(text.data()).find("Stack Trace =\n\t\t0x1000\n\t\t0x1001\n"), std::string::npos);
        i32 next = 0;
        reader.readI32(next, s);
        // The marker comes back intact only if the reader stopped exactly at the end of the
        // status. Looking for upper halves that are not there would have used up its 4 bytes.
        EXPECT_EQ(next, 4242);
    }
}

TEST(StatusStream, UpperHalvesAfterTheDescriptionAreRestored)
{
    const tNoteDescription note("from a 64-bit host");
    tStreamBuilder stream;
    // The low words lie inside the origin, while the upper halves follow only after the reserved
    // word 1 and the description object. The reader has to keep the low halves and join the two
    // later.
    stream.u32v(8).i32v(-2).u32v(1).origin(181, "c", "f", 1, kLow, -2, 1).u32v(1).object(&note);
    for (u32 word : kHigh) stream.u32v(word);
    tStatus2 status;
    ASSERT_EQ(readInto(status, stream.data()), 0);
    const std::vector<u64> stack = callStackOf(status);
    for (std::size_t i = 0; i < stack.size(); ++i) EXPECT_EQ(stack[i], (u64{kHigh[i]} << 32) | kLow[i]);
}

TEST(StatusStream, LongerByteCountsAreSkippedShorterOnesLeaveTheReservedWord)
{
    struct tCase {
        const char* name;
        u32 statusCount;
        u32 originCount;
    };
    // A longer count stands for added fields that this reader does not know and must step over.
    // The short count 177 is 181 less the 4 bytes of the reserved word.
    const tCase cases[] = {
        {"status count 12", 12, 181},
        {"origin count 185", 8, 185},
        {"origin count 177, no reserved word", 8, 177},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        tStreamBuilder stream;
        // The extra bytes of the status, 12 - 8 = 4 of them, come after the origin flag and before
        // the origin. Skipping them too late would shift every field of the origin.
        stream.u32v(c.statusCount).i32v(-6).u32v(1);
        for (u32 i = 8; i < c.statusCount; ++i) stream.bytes("\x55", 1);
        stream.origin(c.originCount, "c", "f", 9, kLow, -6, 0);
        // With a count of 177 the word is not in the stream at all. Reading it regardless would
        // take the marker 4242 for it, which is not 0, and the marker would be missing afterwards.
        if (c.originCount >= 181) stream.u32v(0);
        for (u32 i = 181; i < c.originCount; ++i) stream.bytes("\x66", 1);
        stream.i32v(4242);

        const std::vector<std::uint8_t> data = stream.data();
        tCountingReader reader(data);
        i32 s = 0;
        tStatus2 status;
        status.readExternal(reader, s);
        ASSERT_EQ(s, 0);
        // Besides the 125 bytes of the two name fields only skipped bytes are read singly: 125 + 4
        // = 129 for the counts 12 and 185, and 125 for the count 177.
        EXPECT_EQ(reader.bytesRead, 24 + 101 + (c.statusCount - 8) + (c.originCount > 181 ? c.originCount - 181 : 0));
        EXPECT_EQ(status.getCode(), -6);
        EXPECT_EQ(status.getImplementation()->getLineNumber(), 9u);
        i32 next = 0;
        reader.readI32(next, s);
        EXPECT_EQ(next, 4242);
    }
}

TEST(StatusStream, CorruptByteCountEndsAtTheEndOfTheData)
{
    for (const bool inOrigin : {false, true}) {
        SCOPED_TRACE(inOrigin ? "origin" : "status");
        tStreamBuilder stream;
        // The count claims about four billion bytes, in the origin or in the status itself. The
        // reader must give up at the first byte it fails to get and not run through the rest of
        // the count.
        if (inOrigin)
            stream.u32v(8).i32v(-6).u32v(1).origin(0xFFFFFFFFu, "c", "f", 9, kLow, -6, 0).u32v(0);
        else
            stream.u32v(0xFFFFFFFFu).i32v(-6).u32v(0);
        // A few bytes that can be skipped before the data ends, so that the failure comes in the
        // middle of the skipping.
        stream.bytes("abcd", 4);

        tStatus2 status = recordedWithNote("kept");
        const iStatus2Implementation* before = status.getImplementation();
        const auto heapBefore = heapState();
        const std::vector<std::uint8_t> data = stream.data();
        tCountingReader reader(data);
        i32 s = 0;
        status.readExternal(reader, s);
        EXPECT_EQ(s, nQZORB100::kOrbStatusEndOfData);
        // The four bytes there are, and one more that found the end.
        EXPECT_EQ(reader.bytesRead, (inOrigin ? 24u + 101u : 0u) + 5u);
        // The status must not be touched before everything has been read. Where the origin was
        // already partly read, the unchanged heap state also shows that its record was given back.
        EXPECT_EQ(status.getImplementation(), before);
        EXPECT_EQ(status.getCode(), -88600);
        EXPECT_EQ(heapState(), heapBefore);
    }
}

TEST(StatusStream, TruncatedStreamChangesNothing)
{
    // This library's layout, and the 32-bit layout, where nothing follows the description.
    const tNoteDescription note("truncated somewhere");
    tStreamBuilder thirtyTwoBit;
    thirtyTwoBit.u32v(8).i32v(-2).u32v(1).origin(181, "c", "f", 1, kLow, -2, 1).u32v(0).object(&note);
    // Where the recorded stack has upper halves, the last cuts of the first stream fall behind the
    // description, when the new record already has its object. In the second stream the object is
    // the last thing to be cut.
    const std::vector<std::uint8_t> wholes[] = {streamOf(recordedWithNote("truncated somewhere")), thirtyTwoBit.data()};
    for (const std::vector<std::uint8_t>& whole : wholes) {
        tStatus2 status = recordedWithNote("kept");
        const iStatus2Implementation* before = status.getImplementation();
        const auto heapBefore = heapState();
        // Started after the status has its record and description, so that it measures only what
        // the failed reads leave behind.
        const talvenpTest::tLiveBlockCounter blocks;
        // Every length from 0 up to one byte short of the whole is tried on the same status, so
        // each failure must leave it fit for the next attempt.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            ASSERT_LT(readInto(status, part), 0) << size;
            ASSERT_EQ(status.getImplementation(), before) << size;
            ASSERT_EQ(status.getCode(), -88600) << size;
            ASSERT_EQ(noteOf(status)->getText(), "kept") << size;
            ASSERT_EQ(heapState(), heapBefore) << size;
        }
        EXPECT_EQ(blocks.delta(), 0);
        // After all the failed reads the complete stream is still accepted, which also shows that
        // the cuts, and not the data, caused the errors.
        EXPECT_EQ(readInto(status, whole), 0);
        EXPECT_EQ(noteOf(status)->getText(), "truncated somewhere");
    }
}

// Statuses kept in a file one after another, as a program appends them: when
// writing one fails on any of its allocations, nothing of it reaches the file,
// so that the statuses written before and after it read back whole. The same
// for a description written on its own.
TEST(StatusStream, AWriteThatFailsLeavesNothingOfItInAFile)
{
    const talvenpTest::tScratchDirectory directory("statusrecord");
    const std::string path = directory.file("statuses.bin");
    tStatus2 before;
    before.setCode(-1, "before", "before.cpp", 1);
    tStatus2 after;
    after.setCode(-3, "after", "after.cpp", 3);
    const tStatus2 described = recordedWithNote(std::string(3000, 'n').c_str());
    tStatus2 build;
    tStatus2Description description(build);
    description.addReportItem(5, tIntrinsicTypeReportable<tWideString>(tWideString(std::u16string(2000, u'w').c_str())),
                              build);
    ASSERT_EQ(0, build.getCode());

    // Each case pairs a way of writing one record with the matching way of reading it back, so
    // that the sweep below can treat both alike. The lambdas refer to the objects above, which
    // have to outlive the loop.
    const struct {
        const char* what;
        std::function<void(nQZORB100::iObjectWriter&, i32&)> write;
        std::function<void(nQZORB100::iObjectReader&, i32&)> readBack;
    } cases[] = {
        {"status", [&](nQZORB100::iObjectWriter& writer, i32& code) { described.writeExternal(writer, code); },
         [&](nQZORB100::iObjectReader& reader, i32& code) {
             tStatus2 read;
             read.readExternal(reader, code);
             ASSERT_NE(nullptr, noteOf(read));
             EXPECT_EQ(noteOf(read)->getText(), noteOf(described)->getText());
         }},
        {"description", [&](nQZORB100::iObjectWriter& writer, i32& code) { description.writeExternal(writer, code); },
         [&](nQZORB100::iObjectReader& reader, i32& code) {
             tStatus2Description read;
             read.readExternal(reader, code);
             EXPECT_TRUE(read == description);
         }},
    };
    for (const auto& c : cases) {
        const std::uint64_t sites = talvenpTest::sweepAllocationFailures([&](std::uint64_t k) {
            SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(k) + " fails");
            // Two codes are kept apart on purpose: code belongs to the steps that must succeed,
            // failing to the write under test. With a shared code an injected failure would carry
            // over, and the status after it would not be written at all, since an error on entry
            // writes nothing.
            i32 code = 0;
            i32 failing = 0;
            bool failed = false;
            {
                // Turns the injection off while the writer is opened and the first status is
                // written, so that the failure can only hit the write under test.
                tMemFaultInjection::failNth(0);
                // The same path serves every run, so each writer has to start the file anew.
                // Otherwise the records of earlier runs would be left over for the last check.
                nQZORB100::tFileObjectWriter writer(path.c_str(), false, code);
                before.writeExternal(writer, code);
                tMemFaultInjection::failNth(k);
                c.write(writer, failing);
                // Has to be read before the injection is set again. It stays false once k lies
                // beyond the last allocation of this write, and that run is the one that checks
                // the complete record.
                failed = tMemFaultInjection::injectedFailures() > 0;
                tMemFaultInjection::failNth(0);
                after.writeExternal(writer, code);
                writer.close(code);
            }
            ASSERT_EQ(0, code);
            // A failed allocation must be reported to the caller as -50352. A write that lost a
            // record and still returned 0 would be caught here.
            EXPECT_EQ(failed ? kStatusOutOfMemory : 0, failing);

            nQZORB100::tFileObjectReader reader(path.c_str(), code);
            tStatus2 first;
            first.readExternal(reader, code);
            EXPECT_EQ(-1, first.getCode());
            // After a failure the middle record is not in the file, and reading it would consume
            // the one that follows.
            if (!failed) c.readBack(reader, code);
            tStatus2 last;
            last.readExternal(reader, code);
            EXPECT_EQ(0, code);
            EXPECT_EQ(-3, last.getCode());
            // Nothing may be left behind the last status, so a partly written record cannot hide
            // at the end either.
            EXPECT_EQ(0u, reader.getRemainingSize());
        });
        // Without a single allocation in the write no failure could have been injected, and the
        // checks above would say nothing.
        EXPECT_GT(sites, 0u) << c.what;
    }
}

TEST(StatusStream, NameFieldsAreForcedToEndInAZeroByte)
{
    tStreamBuilder stream;
    // Both fields are filled to their last byte with no zero in them, which no name recorded
    // through setCode would produce.
    stream.u32v(8).i32v(-1).u32v(1).origin(181, std::string(24, 'C'), std::string(101, 'F'), 1, kLow, -1, 0).u32v(0);
    tStatus2 status;
    ASSERT_EQ(readInto(status, stream.data()), 0);
    // The last of the 24 bytes is overwritten with zero, which leaves 23 characters, and in the
    // field of 101 bytes 100 remain. Otherwise reading the name as a string would run on into the
    // next field.
    EXPECT_EQ(std::string(status.getImplementation()->getComponentName()), std::string(23, 'C'));
    EXPECT_EQ(std::string(status.getImplementation()->getFileName()), std::string(100, 'F'));
}

TEST(StatusStream, UnusableDescriptionIsSkippedAndTheRestIsRead)
{
    // An object that is no description (a GUID), and the same object under a
    // class name nobody registered.
    const nQZORB100::tGUID guid = nQZORB100::tGUID::fromWords(1, 2, 3, 4);
    tStreamBuilder guidStream;
    guidStream.object(&guid);
    const std::vector<std::uint8_t> guidObject = guidStream.data();
    std::vector<std::uint8_t> unknownObject = guidObject;
    const std::string name = "nQZORB100::tGUID";
    const auto at = std::search(unknownObject.begin(), unknownObject.end(), name.begin(), name.end());
    ASSERT_NE(at, unknownObject.end());
    // Only the last letter changes and the length stays 16, so everything else in the object's
    // stream remains valid and just the lookup of the class fails.
    at[static_cast<std::ptrdiff_t>(name.size()) - 1] = 'X';

    tStreamBuilder tail;
    for (u32 word : kHigh) tail.u32v(word);
    // A const reference, so that both addresses in the list below have the same type.
    const std::vector<std::uint8_t>& unknown = unknownObject;
    for (const auto* object : {&guidObject, &unknown}) {
        SCOPED_TRACE(object == &guidObject ? "not a description" : "unknown class");
        tStreamBuilder head;
        // The flag announces a description and the reserved word the upper halves. The object has
        // to be passed over correctly even though it cannot be used, because ten more words follow
        // it.
        head.u32v(8).i32v(-2).u32v(1).origin(181, "c", "f", 1, kLow, -2, 1).u32v(1);
        std::vector<std::uint8_t> data = head.data();
        data.insert(data.end(), object->begin(), object->end());
        const std::vector<std::uint8_t> rest = tail.data();
        data.insert(data.end(), rest.begin(), rest.end());

        const talvenpTest::tLiveBlockCounter blocks;
        {
            tStatus2 status;
            // An unusable description is no error for the stream: the read succeeds and the status
            // arrives without one.
            ASSERT_EQ(readInto(status, data), 0);
            EXPECT_EQ(status.getCode(), -2);
            EXPECT_EQ(status.getImplementation()->getDescription(), nullptr);
            const std::vector<u64> stack = callStackOf(status);
            // Correct upper halves show that reading went on directly behind the object. A
            // position off by a byte would change these values.
            for (std::size_t i = 0; i < stack.size(); ++i) EXPECT_EQ(stack[i], (u64{kHigh[i]} << 32) | kLow[i]);
        }
        EXPECT_EQ(blocks.delta(), 0);  // an object of another class went back to its class
    }
}

TEST(StatusStream, ReadingNeedsRoomForTheOrigin)
{
    // The stream is made before the small heap takes over, while there is still room to record the
    // origin and its description.
    const std::vector<std::uint8_t> data = streamOf(recordedWithNote("no room"));
    tStatus2 status = talvenpTest::statusWithoutOrigin(4);
    {
        // The block gives the small heap a limited life. The status from outside has no origin, so
        // no record of another heap is involved.
        const talvenpTest::tOwnLibraryHeap tiny(64);
        EXPECT_EQ(readInto(status, data), kStatusOutOfMemory);
    }
    // Recording a code without room turns a warning into -50352, but reading does not: the lack of
    // memory is reported in the stream status alone, and the warning 4 stays.
    EXPECT_EQ(status.getCode(), 4);
    EXPECT_EQ(status.getImplementation(), nullptr);
}

TEST(StatusStream, ErrorOnEntryReadsNothing)
{
    const std::vector<std::uint8_t> data = streamOf(recordedWithNote("unread"));
    tMemoryObjectReader reader(data.data(), data.size());
    tStatus2 status;
    i32 s = -1;
    status.readExternal(reader, s);
    EXPECT_EQ(s, -1);
    // The full size is still there, so not even the first count was taken from the stream.
    EXPECT_EQ(reader.getRemainingSize(), data.size());
    EXPECT_EQ(status.getImplementation(), nullptr);
}
