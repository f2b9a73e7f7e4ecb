/*
 * Tests the object stream of qzorb, which writes tagged values and nested objects to memory or a
 * file and reads them back. Most tests build a tree of tNode objects, write it, damage the bytes
 * or let calls fail, and then read on to see that the stream still stands at the next value. An
 * object carries its class name and data length, so a reader can skip one it cannot make. Calls
 * pass on one status and do nothing once it is negative, so a test uses a second status where work
 * must continue. Fault injection counts tracked blocks for the whole process and is reset after
 * use.
 */
#include <gtest/gtest.h>

#include "support/smallStack.h"
#include "testClasses.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nQZORB100;
using talvenpTest::tNode;
using talvenpTest::tRecursive;

namespace {

using tBytes = std::vector<tByte>;

tBytes bytesOf(const tMemoryObjectWriter& writer)
{
    // A copy, so the bytes can be altered and outlive the writer.
    return tBytes(writer.getData(), writer.getData() + writer.getSize());
}

void deleteObject(tObject* object)
{
    if (object == nullptr) return;
    i32 status = 0;
    // Objects made by a class factory must go back through deleteInstance; a plain delete would
    // bypass the class.
    object->getClass(status).deleteInstance(object, status);
}

struct tObjectDeleter {
    void operator()(tObject* object) const { deleteObject(object); }
};
using tOwned = std::unique_ptr<tObject, tObjectDeleter>;

tNode* asNode(tObject* object)
{
    // Null goes through as null, and an object of another class also gives null, so callers test
    // one result for both.
    return object != nullptr ? static_cast<tNode*>(object->___CPPKRLDynamicCast(&tNode::___classID)) : nullptr;
}

tNode* newNode(i32 value, const char16_t* label)
{
    i32 status = 0;
    // The node is used without a check, so fault injection has to be off while trees are built.
    tNode* node = asNode(tNode::staticGetClass(status).newInstance(status));
    node->value = value;
    node->label = label;
    return node;
}

// A node with a child that has a child, and two items of which one has items.
tOwned makeTree()
{
    tNode* root = newNode(1, u"root");
    tNode* child = newNode(2, u"child");
    child->setChild(newNode(3, u"grandchild"));
    root->setChild(child);
    root->addItem(newNode(-4, u""));
    tNode* item = newNode(5, u"item \u00e9\uffff");
    item->addItem(newNode(6, u"leaf"));
    item->addItem(newNode(7, u"leaf"));
    root->addItem(item);
    return tOwned(root);
}

// The bytes of an object of the given class name with the given data.
tBytes objectBytes(const std::string& name, const tBytes& data)
{
    // The layout is tag, name length, name, data length, data. With a 12-character name and 5
    // bytes of data that is 1 + 4 + 12 + 4 + 5 = 26 bytes. The name goes in unchecked, so tests
    // can build objects that no writer would produce.
    tBytes out{kTagObject};
    auto put32 = [&out](std::size_t value) {
        // Low byte first: 300 is 0x12C and becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<tByte>(value >> (8 * i)));
    };
    put32(name.size());
    out.insert(out.end(), name.begin(), name.end());
    put32(data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

tBytes i32Bytes(i32 value)
{
    tMemoryObjectWriter writer;
    i32 status = 0;
    // Five bytes: the tag and four bytes of value.
    writer.writeI32(value, status);
    return bytesOf(writer);
}

std::string tempPath(const char* name)
{
    // The process ID keeps test processes that run at the same time from using one file.
    return ::testing::TempDir() + "qzorb_" + name + "_" + std::to_string(::getpid());
}

}  // namespace

TEST(ObjectStream, EveryValueTypeRoundTrips)
{
    const tString narrow("narrow \xff text");
    // A surrogate without its partner, 0xFFFF and a zero unit must pass through unchanged. The
    // count 5 is given explicitly, since a search for the end would stop at the zero.
    const char16_t wideUnits[] = {u'w', 0xD800, 0xFFFF, 0x0000, u'z'};
    const tWideString wide(wideUnits, 5);
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeString(narrow, status);
    writer.writeString(tString(), status);
    writer.writeWideString(wide, status);
    writer.writeBool(true, status);
    writer.writeByte(0xAB, status);
    writer.writeI16(-32768, status);
    writer.writeU16(65535, status);
    writer.writeI32(std::numeric_limits<i32>::min(), status);
    writer.writeU32(0xFFFFFFFFu, status);
    writer.writeI64(std::numeric_limits<i64>::min(), status);
    writer.writeU64(0xFEDCBA9876543210u, status);
    writer.writeF32(-1.5f, status);
    writer.writeF64(-0.0, status);
    writer.writeF64(std::numeric_limits<f64>::infinity(), status);
    writer.writeObject(nullptr, status);
    ASSERT_EQ(0, status);

    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    // The targets start with other contents than the expected ones, so a read that stores nothing
    // is noticed, above all for the empty string.
    tString narrowRead("x"), emptyRead("not empty");
    tWideString wideRead;
    bool flag = false;
    tByte byte = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    i32 i32v = 0;
    u32 u32v = 0;
    i64 i64v = 0;
    u64 u64v = 0;
    float f32v = 0;
    f64 negativeZero = 1, infinity = 0;
    reader.readString(narrowRead, status);
    reader.readString(emptyRead, status);
    reader.readWideString(wideRead, status);
    reader.readBool(flag, status);
    reader.readByte(byte, status);
    reader.readI16(i16, status);
    reader.readU16(u16, status);
    reader.readI32(i32v, status);
    reader.readU32(u32v, status);
    reader.readI64(i64v, status);
    reader.readU64(u64v, status);
    reader.readF32(f32v, status);
    reader.readF64(negativeZero, status);
    reader.readF64(infinity, status);
    // Null is a valid value here: it was written as such, and the status stays 0. The status, not
    // the pointer, tells a null object from a failure.
    EXPECT_EQ(nullptr, reader.readObject(status));
    ASSERT_EQ(0, status);
    EXPECT_TRUE(narrowRead == narrow);
    EXPECT_TRUE(emptyRead.empty());
    EXPECT_TRUE(wideRead == wide);
    EXPECT_TRUE(flag);
    EXPECT_EQ(0xAB, byte);
    EXPECT_EQ(-32768, i16);
    EXPECT_EQ(65535, u16);
    EXPECT_EQ(std::numeric_limits<i32>::min(), i32v);
    EXPECT_EQ(0xFFFFFFFFu, u32v);
    EXPECT_EQ(std::numeric_limits<i64>::min(), i64v);
    EXPECT_EQ(0xFEDCBA9876543210u, u64v);
    EXPECT_EQ(-1.5f, f32v);
    // -0.0 equals 0.0, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(negativeZero == 0.0 && std::signbit(negativeZero));
    EXPECT_TRUE(std::isinf(infinity));
    EXPECT_EQ(0u, reader.getRemainingSize());
}

TEST(ObjectStream, ValuesAreTaggedAndLittleEndian)
{
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeU32(0x01020304u, status);
    writer.writeString("ab", status);
    writer.writeI16(-2, status);
    // Fifteen bytes: 5 for the u32, 7 for the string with its 4-byte count, 3 for the i16. The
    // value -2 is 0xFFFE and is stored as FE FF.
    const tBytes expected = {kTagU32, 0x04, 0x03, 0x02, 0x01, kTagString, 2, 0, 0, 0, 'a', 'b', kTagI16, 0xFE, 0xFF};
    EXPECT_EQ(expected, bytesOf(writer));
}

TEST(ObjectStream, WrongTypeIsAnErrorAndConsumesNothing)
{
    const tBytes data = i32Bytes(42);
    tMemoryObjectReader reader(data.data(), data.size());
    u32 unsignedValue = 7;
    tString text("kept");
    i32 status = 0;
    // The tag is compared before anything is consumed. Three reads of a wrong type in a row
    // therefore leave the i32 in place for the last read.
    reader.readU32(unsignedValue, status);
    EXPECT_EQ(kOrbStatusTypeMismatch, status);
    EXPECT_EQ(7u, unsignedValue);
    status = 0;
    reader.readString(text, status);
    EXPECT_EQ(kOrbStatusTypeMismatch, status);
    EXPECT_STREQ("kept", text.c_str());
    status = 0;
    EXPECT_EQ(nullptr, reader.readObject(status));
    EXPECT_EQ(kOrbStatusTypeMismatch, status);

    status = 0;
    i32 value = 0;
    reader.readI32(value, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(42, value);
}

TEST(ObjectStream, EndOfDataIsAnErrorAndChangesNoValue)
{
    // Three of the five bytes a u32 needs. The tag matches, but the position must stay at 0 and
    // not move past it.
    const tBytes data = {kTagU32, 1, 2};  // a u32 cut short
    tMemoryObjectReader reader(data.data(), data.size());
    u32 value = 9;
    i32 status = 0;
    reader.readU32(value, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    EXPECT_EQ(9u, value);
    EXPECT_EQ(0u, reader.getPosition());

    // A null pointer with size 0 is an accepted empty stream.
    tMemoryObjectReader empty(nullptr, 0);
    i64 wide = 3;
    tWideString text(u"kept");
    status = 0;
    empty.readI64(wide, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    status = 0;
    empty.readWideString(text, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    status = 0;
    EXPECT_EQ(nullptr, empty.readObject(status));
    EXPECT_EQ(kOrbStatusEndOfData, status);
    EXPECT_EQ(3, wide);
    EXPECT_TRUE(text == u"kept");

    // A string whose count reaches beyond the data.
    const tBytes longString = {kTagString, 200, 0, 0, 0, 'a'};
    tMemoryObjectReader strings(longString.data(), longString.size());
    tString narrow;
    status = 0;
    strings.readString(narrow, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    EXPECT_EQ(0u, strings.getPosition());
}

TEST(ObjectStream, ErrorOnEntryMakesEveryOperationDoNothing)
{
    tOwned tree = makeTree();
    tMemoryObjectWriter writer;
    // One negative status goes through all the calls below. It must come out unchanged, and even a
    // null object must write no byte.
    i32 status = -11;
    writer.writeI32(1, status);
    writer.writeString("x", status);
    writer.writeObject(asNode(tree.get()), status);
    writer.writeObject(nullptr, status);
    EXPECT_EQ(0u, writer.getSize());
    EXPECT_EQ(-11, status);

    const tBytes data = i32Bytes(5);
    tMemoryObjectReader reader(data.data(), data.size());
    i32 value = 0;
    reader.readI32(value, status);
    EXPECT_EQ(nullptr, reader.readObject(status));
    // Zero elements would fit any data, so the false answer here comes from the status alone.
    EXPECT_FALSE(reader.checkCount(0, 1, status));
    EXPECT_EQ(-11, status);
    EXPECT_EQ(0, value);
    EXPECT_EQ(0u, reader.getPosition());
}

TEST(ObjectStream, NestedObjectsRoundTripThroughMemory)
{
    tOwned tree = makeTree();
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(asNode(tree.get()), status);
    // The number behind the object shows that reading the object ends exactly where its data ends.
    writer.writeI32(99, status);
    ASSERT_EQ(0, status);

    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tOwned read(reader.readObject(status));
    i32 after = 0;
    reader.readI32(after, status);
    ASSERT_EQ(0, status);
    ASSERT_NE(nullptr, asNode(read.get()));
    EXPECT_TRUE(asNode(read.get())->sameAs(*asNode(tree.get())));
    EXPECT_EQ(99, after);
    // The object read back was made through the registry, so it records the same class as one made
    // directly.
    EXPECT_EQ(tNode::staticGetClass(status), read->getClass(status));
}

TEST(ObjectStream, NestedObjectsRoundTripThroughAFile)
{
    const std::string path = tempPath("roundtrip");
    tOwned tree = makeTree();
    i32 status = 0;
    {
        // The flag false starts the file anew, so bytes left from an earlier run do not matter.
        tFileObjectWriter writer(path.c_str(), false, status);
        writer.writeObject(asNode(tree.get()), status);
        writer.close(status);
    }
    {
        // This writer is not closed by hand; its destructor does that at the end of the scope,
        // before the reader opens the file.
        tFileObjectWriter writer(path.c_str(), true, status);  // appends
        writer.writeI32(-3, status);
        writer.writeObject(asNode(tree.get()), status);
    }
    ASSERT_EQ(0, status);

    tFileObjectReader reader(path.c_str(), status);
    tOwned first(reader.readObject(status));
    i32 between = 0;
    reader.readI32(between, status);
    tOwned second(reader.readObject(status));
    ASSERT_EQ(0, status);
    EXPECT_EQ(-3, between);
    ASSERT_NE(nullptr, asNode(first.get()));
    ASSERT_NE(nullptr, asNode(second.get()));
    EXPECT_TRUE(asNode(first.get())->sameAs(*asNode(tree.get())));
    EXPECT_TRUE(asNode(second.get())->sameAs(*asNode(tree.get())));
    EXPECT_EQ(0u, reader.getRemainingSize());
    i32 past = 0;
    // A file that is read to its end answers the end-of-data status, just as memory does.
    reader.readI32(past, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    std::remove(path.c_str());
}

// A record of several top-level values reaches a file whole, and a record whose
// writing failed, here on each allocation in turn, leaves nothing of itself:
// the values written before and after it read back as they were.
TEST(ObjectStream, RecordsReachAFileWholeOrNotAtAll)
{
    const std::string path = tempPath("record");
    tOwned tree = makeTree();
    bool completed = false;
    // Pass n makes the nth allocation inside the record fail. The loop ends with the first pass in
    // which no failure was injected, which is the one that writes the whole record. The bound of
    // 1000 stops a loop that would never get there.
    for (u64 n = 1; !completed && n < 1000; ++n) {
        i32 status = 0;
        // The record has its own status. With a shared one, the failure would also stop the 4 that
        // is written after the record.
        i32 recordStatus = 0;
        {
            tFileObjectWriter writer(path.c_str(), false, status);
            writer.writeI32(-3, status);
            tMemFaultInjection::reset();
            // Armed after the file is open and the first value is written, so the counted
            // allocations start with the record.
            tMemFaultInjection::failNth(n);
            const std::size_t start = writer.beginRecord();
            writer.writeU32(2, recordStatus);
            writer.writeObject(asNode(tree.get()), recordStatus);
            writer.writeObject(asNode(tree.get()), recordStatus);
            // The status decides what happens to the record: on an error everything since
            // beginRecord is dropped, even values that had been written without a problem.
            writer.endRecord(start, recordStatus);
            // Read before the reset.
            completed = tMemFaultInjection::injectedFailures() == 0;
            tMemFaultInjection::reset();
            writer.writeI32(4, status);
            writer.close(status);
        }
        ASSERT_EQ(0, status) << n;
        EXPECT_EQ(completed ? 0 : kOrbStatusOutOfMemory, recordStatus) << n;

        tFileObjectReader reader(path.c_str(), status);
        i32 before = 0;
        reader.readI32(before, status);
        EXPECT_EQ(-3, before);
        // After a failed record the file holds -3 directly followed by 4, so the middle part is
        // read only on the last pass.
        if (completed) {
            u32 count = 0;
            reader.readU32(count, status);
            EXPECT_EQ(2u, count);
            for (int i = 0; i < 2; ++i) {
                tOwned read(reader.readObject(status));
                ASSERT_NE(nullptr, asNode(read.get())) << status;
                EXPECT_TRUE(asNode(read.get())->sameAs(*asNode(tree.get())));
            }
        }
        i32 after = 0;
        reader.readI32(after, status);
        EXPECT_EQ(0, status) << n;
        EXPECT_EQ(4, after) << n;
        EXPECT_EQ(0u, reader.getRemainingSize()) << n;
    }
    EXPECT_TRUE(completed);
    std::remove(path.c_str());
}

// In memory a failed record leaves nothing either; records nest, and inside one
// objects nest as deep as at the top level.
TEST(ObjectStream, RecordsNestAndDoNotCountAsNesting)
{
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeI32(1, status);
    std::size_t outer = writer.beginRecord();
    writer.writeI32(2, status);
    const std::size_t inner = writer.beginRecord();
    tRecursive deepest;  // kOrbMaxNestingDepth objects, one in another
    // A depth of 0 is already one object, so the limit minus 1 gives exactly the deepest nesting
    // allowed. It is written inside two open records, which must not use up levels.
    deepest.depth = kOrbMaxNestingDepth - 1;
    writer.writeObject(&deepest, status);
    EXPECT_EQ(0, status);
    writer.endRecord(inner, status);
    writer.endRecord(outer, status);
    const std::size_t whole = writer.getSize();

    outer = writer.beginRecord();
    writer.writeI32(3, status);
    tRecursive tooDeep;
    tooDeep.depth = kOrbMaxNestingDepth;
    writer.writeObject(&tooDeep, status);
    EXPECT_EQ(kOrbStatusNestingTooDeep, status);
    // The rollback also removes the 3 that was written correctly into this record, so the size
    // returns to the value before it.
    writer.endRecord(outer, status);
    EXPECT_EQ(whole, writer.getSize());  // nothing of the failed record stays

    status = 0;
    writer.writeI32(4, status);

    // The encoding is that of the same values written without records.
    tMemoryObjectWriter plain;
    plain.writeI32(1, status);
    plain.writeI32(2, status);
    plain.writeObject(&deepest, status);
    plain.writeI32(4, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(bytesOf(plain), bytesOf(writer));
}

TEST(ObjectStream, FilesThatCannotBeUsedAreIoErrors)
{
    i32 status = 0;
    tFileObjectReader reader("/nonexistent-dir/qzorb.bin", status);
    EXPECT_EQ(kOrbStatusIoFailed, status);
    EXPECT_FALSE(reader.isOpen());
    i32 value = 0;
    status = 0;
    reader.readI32(value, status);
    // A reader whose file did not open behaves like one with no data, so the answer is end of data
    // and not the I/O error again.
    EXPECT_EQ(kOrbStatusEndOfData, status);

    status = 0;
    tFileObjectWriter writer("/nonexistent-dir/qzorb.bin", false, status);
    EXPECT_EQ(kOrbStatusIoFailed, status);
    status = 0;
    writer.writeI32(1, status);
    // A writer that did not open reports the I/O error on a write too, so a caller that ignored
    // the first status still learns of it.
    EXPECT_EQ(kOrbStatusIoFailed, status);
}

TEST(ObjectStream, EmptyFileNamesAreInvalidArguments)
{
    i32 status = 0;
    tFileObjectReader reader("", status);
    // An empty name is refused as an argument, which sets it apart from a path that cannot be
    // opened.
    EXPECT_EQ(kOrbStatusInvalidArgument, status);
    status = 0;
    tFileObjectWriter writer("", false, status);
    EXPECT_EQ(kOrbStatusInvalidArgument, status);
    EXPECT_FALSE(reader.isOpen() || writer.isOpen());
}

TEST(ObjectStream, FileThatCannotTakeTheDataIsAnIoError)
{
    // On Linux this device opens normally and fails writes as if the disk were full. Other hosts
    // may lack it.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this host";
    i32 status = 0;
    tFileObjectWriter writer("/dev/full", false, status);
    ASSERT_EQ(0, status);
    writer.writeI32(1, status);
    // The error comes from the write itself, without a close, so a top-level value has gone to the
    // file by the time the call returns.
    EXPECT_EQ(kOrbStatusIoFailed, status);
}

// A file that shrinks while it is read (another process truncates it): every
// kind of read that meets the missing bytes fails with -88309 and leaves its
// value as it was, whichever part of the value it was fetching.
TEST(ObjectStream, FileThatShrinksUnderTheReaderGivesIoErrors)
{
    struct tCase {
        const char* name;
        // The cut decides which part is missing. With 0 the tag is gone. With 1 the tag is there
        // but the payload or count is not. With 5 the tag and the 4-byte count are there and the
        // characters are gone.
        off_t kept;  // bytes left of the file once the reader has opened it
        void (*write)(tFileObjectWriter&, i32&);
        // Sets a known value, reads into it and tells whether it survived; for an object it tells
        // whether the result is null.
        bool (*readChangesNothing)(tFileObjectReader&, i32&);
    };
    const tCase cases[] = {
        {"the tag", 0, [](tFileObjectWriter& w, i32& s) { w.writeI32(7, s); },
         [](tFileObjectReader& r, i32& s) {
             i32 v = -1;
             r.readI32(v, s);
             return v == -1;
         }},
        {"a fixed payload", 1, [](tFileObjectWriter& w, i32& s) { w.writeU64(7, s); },
         [](tFileObjectReader& r, i32& s) {
             u64 v = 9;
             r.readU64(v, s);
             return v == 9;
         }},
        {"a length", 1, [](tFileObjectWriter& w, i32& s) { w.writeString(tString("text"), s); },
         [](tFileObjectReader& r, i32& s) {
             tString v("old");
             r.readString(v, s);
             return v == tString("old");
         }},
        {"narrow text", 5, [](tFileObjectWriter& w, i32& s) { w.writeString(tString("text"), s); },
         [](tFileObjectReader& r, i32& s) {
             tString v("old");
             r.readString(v, s);
             return v == tString("old");
         }},
        {"wide text", 5, [](tFileObjectWriter& w, i32& s) { w.writeWideString(tWideString(u"text"), s); },
         [](tFileObjectReader& r, i32& s) {
             tWideString v(u"old");
             r.readWideString(v, s);
             return v == tWideString(u"old");
         }},
        {"a class name", 5,
         [](tFileObjectWriter& w, i32& s) {
             tOwned node(newNode(1, u"n"));
             w.writeObject(asNode(node.get()), s);
         },
         [](tFileObjectReader& r, i32& s) { return r.readObject(s) == nullptr; }},
    };
    const std::string path = tempPath("shrinking");
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        i32 status = 0;
        {
            tFileObjectWriter writer(path.c_str(), false, status);
            c.write(writer, status);
        }
        ASSERT_EQ(0, status);
        tFileObjectReader reader(path.c_str(), status);
        // The cut must come after the reader is opened. A reader opened afterwards would see a
        // short file and could report end of data, whereas here the bytes it was promised are
        // missing.
        ASSERT_EQ(0, truncate(path.c_str(), c.kept));
        EXPECT_TRUE(c.readChangesNothing(reader, status));
        EXPECT_EQ(kOrbStatusIoFailed, status);
    }
    std::remove(path.c_str());
}

TEST(ObjectStream, ObjectsThatCannotBeMadeAreSkippedExactly)
{
    // Unknown, abstract, not externalisable, unusable names: each answers -88302,
    // and the value after it is read.
    const std::string names[] = {"test::tUnknown",      "nQZORB100::iCloneable",         "test::tPlain", "",
                                 std::string(300, 'n'), std::string("test::tNode\0", 12)};
    for (const std::string& name : names) {
        // The data is a valid i32, so the failure is due to the name. The reader must pass over
        // these 5 bytes by the stored length; otherwise it would answer 1 instead of 77.
        tBytes data = objectBytes(name, {kTagI32, 1, 0, 0, 0});
        const tBytes after = i32Bytes(77);
        data.insert(data.end(), after.begin(), after.end());
        tMemoryObjectReader reader(data.data(), data.size());
        i32 status = 0;
        EXPECT_EQ(nullptr, reader.readObject(status)) << name;
        EXPECT_EQ(kOrbStatusNestedObjectFailed, status) << name;
        // Cleared by hand, since the failed object left an error that would stop the next read.
        status = 0;
        i32 value = 0;
        reader.readI32(value, status);
        EXPECT_EQ(0, status) << name;
        EXPECT_EQ(77, value) << name;
    }
}

TEST(ObjectStream, UnregisteredClassInTheMiddleIsSkippedAndTheRestRead)
{
    tOwned tree = makeTree();
    tMemoryObjectWriter writer;
    i32 status = 0;
    tNode* root = asNode(tree.get());
    // Three top-level objects: an item with two leaves, one leaf, and a child with a grandchild.
    // The one in the middle will be spoiled.
    writer.writeObject(root->items[1], status);
    writer.writeObject(root->items[1]->items[0], status);
    writer.writeObject(root->child, status);
    ASSERT_EQ(0, status);

    // The class name of every object inside the second top-level one is made
    // unknown: rename "test::tNode" to "test::tNodX" at the right places.
    tBytes data = bytesOf(writer);
    const std::string name = "test::tNode";
    tMemoryObjectWriter first;
    first.writeObject(root->items[1], status);
    // Writing the first object alone gives its size, which is the offset where the second begins,
    // so the search cannot hit a name in the first.
    const std::size_t secondStart = first.getSize();
    auto at =
        std::search(data.begin() + static_cast<std::ptrdiff_t>(secondStart), data.end(), name.begin(), name.end());
    ASSERT_NE(data.end(), at);
    // Index 10 is the last letter of the name. Replacing one byte keeps the length, so both length
    // fields remain right and the object can still be skipped.
    at[10] = 'X';

    tMemoryObjectReader reader(data.data(), data.size());
    tOwned a(reader.readObject(status));
    EXPECT_EQ(0, status);
    // A separate status, so that status stays 0 and the third object can be read with it.
    i32 middle = 0;
    EXPECT_EQ(nullptr, reader.readObject(middle));
    EXPECT_EQ(kOrbStatusNestedObjectFailed, middle);
    tOwned c(reader.readObject(status));
    EXPECT_EQ(0, status);
    ASSERT_NE(nullptr, asNode(a.get()));
    ASSERT_NE(nullptr, asNode(c.get()));
    EXPECT_TRUE(asNode(a.get())->sameAs(*root->items[1]));
    EXPECT_TRUE(asNode(c.get())->sameAs(*root->child));

    // Inside a list: the item of the unknown class is left out, the others are read.
    tMemoryObjectWriter listWriter;
    listWriter.writeObject(root, status);
    tBytes list = bytesOf(listWriter);
    const std::string itemName = "test::tNode";
    // The first item (value -4) is the fifth object written: root, child,
    // grandchild, item 0, ... Rename the fourth occurrence.
    auto position = list.begin();
    for (int i = 0; i < 4; ++i) {
        position = std::search(position, list.end(), itemName.begin(), itemName.end());
        ASSERT_NE(list.end(), position);
        // One step forward makes the next search find the next name and not the same one. After
        // the fourth hit the position must stay where the name starts.
        if (i < 3) ++position;
    }
    position[10] = 'X';
    tMemoryObjectReader listReader(list.data(), list.size());
    tOwned partial(listReader.readObject(status));
    // The outer object succeeds although one of its items could not be made. The lost item shows
    // in the size of the list, and the former second item has moved to index 0.
    ASSERT_EQ(0, status);
    ASSERT_NE(nullptr, asNode(partial.get()));
    ASSERT_EQ(1u, asNode(partial.get())->items.size());
    EXPECT_TRUE(asNode(partial.get())->items[0]->sameAs(*root->items[1]));
    EXPECT_EQ(0u, listReader.getRemainingSize());
}

TEST(ObjectStream, ObjectReadingPastItsOwnDataStopsThereAndIsSkipped)
{
    talvenpTest::tGreedy greedy;
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(&greedy, status);
    writer.writeI32(77, status);
    ASSERT_EQ(0, status);

    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    // The reader limits an object to its stored data length, so the greedy read ends in an error
    // instead of taking the 77 that belongs to the stream.
    EXPECT_EQ(nullptr, reader.readObject(status));
    EXPECT_EQ(kOrbStatusNestedObjectFailed, status);
    status = 0;
    i32 value = 0;
    reader.readI32(value, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(77, value);
}

TEST(ObjectStream, TruncatedStreamsEndInAnErrorAndLeakNothing)
{
    tOwned tree = makeTree();
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(asNode(tree.get()), status);
    const tBytes full = bytesOf(writer);
    tMemFaultInjection::reset();
    // Taken with the tree and the writer alive, so their blocks are part of the base and only what
    // the reads leave behind would raise the count.
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    // Covers each cut from an empty stream to one missing its last byte. The exact code depends on
    // the place of the cut, so the test asks just for a negative status.
    for (std::size_t length = 0; length < full.size(); ++length) {
        // Exactly sized, so that any read beyond the data is caught.
        std::unique_ptr<tByte[]> prefix(new tByte[length + 1]);
        std::memcpy(prefix.get(), full.data(), length);
        tMemoryObjectReader reader(prefix.get(), length);
        status = 0;
        tOwned read(reader.readObject(status));
        EXPECT_EQ(nullptr, read.get()) << length;
        EXPECT_LT(status, 0) << length;
    }
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());
}

TEST(ObjectStream, ImpossibleCountIsRefusedBeforeAnyAllocation)
{
    tNode empty(8);
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(&empty, status);
    tBytes data = bytesOf(writer);
    // The item count is the last value of the node's data.
    ASSERT_EQ(kTagU32, data[data.size() - 5]);
    for (std::size_t i = data.size() - 4; i < data.size(); ++i) data[i] = 0xFF;

    tMemFaultInjection::reset();
    const u64 attemptsBefore = tMemFaultInjection::allocationCount();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    tMemoryObjectReader reader(data.data(), data.size());
    EXPECT_EQ(nullptr, reader.readObject(status));
    EXPECT_EQ(kOrbStatusNestedObjectFailed, status);
    // A list sized from the count would need a second allocation, so a limit of 1 proves that the
    // count is refused first.
    EXPECT_LE(tMemFaultInjection::allocationCount() - attemptsBefore, 1u);  // the node itself
    EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks());

    struct tCase {
        u32 count, size;
        bool fits;
    };
    // With ten bytes, 2 x 5 fits and 3 x 5 does not. A size of 0 counts as one byte, so ten
    // elements fit and eleven do not. In the last row the product taken in 32 bits would be 1 and
    // seem to fit, so the check must not wrap.
    const tCase cases[] = {{0, 5, true},  {2, 5, true},   {3, 5, false},
                           {10, 0, true}, {11, 0, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false}};
    const tBytes ten(10, 0);
    for (const auto& c : cases) {
        tMemoryObjectReader counter(ten.data(), ten.size());
        status = 0;
        EXPECT_EQ(c.fits, counter.checkCount(c.count, c.size, status)) << c.count << " x " << c.size;
        EXPECT_EQ(c.fits ? 0 : kOrbStatusCountExceedsData, status) << c.count << " x " << c.size;
    }
}

TEST(ObjectStream, NestingBeyondTheLimitIsNeitherWrittenNorReadRecursively)
{
    tRecursive deep;
    deep.depth = kOrbMaxNestingDepth + 5;
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(&deep, status);
    EXPECT_EQ(kOrbStatusNestingTooDeep, status);
    // The outer levels were within the limit, but nothing of them stays when an inner one is
    // refused.
    EXPECT_EQ(0u, writer.getSize());

    // A stream nested far deeper, built from the inside out.
    tBytes data;
    // Each pass wraps the previous bytes as the data of a new object and adds 25 bytes: 9 for tag
    // and lengths, 16 for the name. Building it with a loop avoids the writer's own limit.
    for (unsigned i = 0; i < 10 * kOrbMaxNestingDepth; ++i) data = objectBytes("test::tRecursive", data);
    const tBytes after = i32Bytes(5);
    data.insert(data.end(), after.begin(), after.end());
    tMemoryObjectReader reader(data.data(), data.size());
    status = 0;
    EXPECT_EQ(nullptr, reader.readObject(status));
    // The caller sees the general status for a failed nested object, while the writer above names
    // the depth as the reason.
    EXPECT_EQ(kOrbStatusNestedObjectFailed, status);
    status = 0;
    i32 value = 0;
    reader.readI32(value, status);
    // The outermost length covers all inner levels, so one skip reaches the 5 behind them.
    EXPECT_EQ(5, value);
}

TEST(ObjectStream, EveryAllocationFailureWhileWritingIsSurvived)
{
    tOwned tree = makeTree();
    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    bool completed = false;
    for (u64 n = 1; !completed && n < 1000; ++n) {
        i32 status = 0;
        {
            tMemoryObjectWriter writer;
            tMemFaultInjection::reset();
            tMemFaultInjection::failNth(n);
            writer.writeObject(asNode(tree.get()), status);
            // After a failure this does nothing, because the status is already negative; that is
            // why the size can be 0 below. It adds its value on the pass without a failure.
            writer.writeI32(1, status);
            completed = tMemFaultInjection::injectedFailures() == 0;
            tMemFaultInjection::reset();
            if (completed) {
                EXPECT_EQ(0, status);
            } else {
                EXPECT_EQ(kOrbStatusOutOfMemory, status) << n;
                EXPECT_EQ(0u, writer.getSize()) << n;  // nothing of the failed object stays
            }
        }
        // Compared after the inner scope, so the writer's buffer is freed and does not count.
        EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks()) << n;
    }
    EXPECT_TRUE(completed);
}

TEST(ObjectStream, EveryAllocationFailureWhileReadingIsSurvived)
{
    tOwned tree = makeTree();
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(asNode(tree.get()), status);
    writer.writeI32(31, status);
    tMemFaultInjection::reset();
    const u64 liveBefore = tMemFaultInjection::liveBlocks();
    bool completed = false;
    for (u64 n = 1; !completed && n < 1000; ++n) {
        tMemoryObjectReader reader(writer.getData(), writer.getSize());
        status = 0;
        // Armed after the reader is built, so the counted allocations are those of reading the
        // object.
        tMemFaultInjection::failNth(n);
        tOwned read(reader.readObject(status));
        completed = tMemFaultInjection::injectedFailures() == 0;
        tMemFaultInjection::reset();
        if (completed) {
            EXPECT_EQ(0, status);
            ASSERT_NE(nullptr, asNode(read.get()));
            EXPECT_TRUE(asNode(read.get())->sameAs(*asNode(tree.get())));
        } else {
            // Running out of memory is not treated like an unknown class. It fails the whole tree
            // with its own status, even when it strikes in an item that could otherwise be left
            // out.
            EXPECT_EQ(kOrbStatusOutOfMemory, status) << n;
            EXPECT_EQ(nullptr, read.get()) << n;
        }
        // Whatever happened, the stream goes on after the object.
        i32 next = 0, nextStatus = 0;
        reader.readI32(next, nextStatus);
        EXPECT_EQ(31, next) << n;
        // A tree that was read belongs to this pass and must be freed before the blocks are
        // counted.
        read.reset();
        EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks()) << n;
    }
    EXPECT_TRUE(completed);
}

namespace {

// A chain of nodes, each the child of the one before.
tOwned makeChain(unsigned length)
{
    // The root is made in any case, so a length of 0 also gives one node. A length of 3 gives the
    // values 0, 1 and 2.
    tNode* root = newNode(0, u"level");
    tNode* last = root;
    for (unsigned level = 1; level < length; ++level) {
        tNode* next = newNode(static_cast<i32>(level), u"level");
        // Each node is attached before the next one is made, so the root owns the whole chain when
        // it is returned.
        last->setChild(next);
        last = next;
    }
    return tOwned(root);
}

// Carries the input to the function on the small stack and its results back. The bytes are
// borrowed and must outlive the run. The status starts at 1, so a function that did not run is not
// taken for a success.
struct tDeepRead {
    const tBytes* data;
    i32 status = 1;
    unsigned levels = 0;
};

}  // namespace

TEST(ObjectStream, TheDeepestNestingIsReadOnASmallThreadStack)
{
    // The deepest chain a writer and a reader accept, and one level more.
    tOwned deepest = makeChain(kOrbMaxNestingDepth);
    tMemoryObjectWriter writer;
    i32 status = 0;
    writer.writeObject(asNode(deepest.get()), status);
    ASSERT_EQ(0, status);
    // One level more must be refused, which shows that the chain read below really is the longest
    // one.
    tOwned tooDeep = makeChain(kOrbMaxNestingDepth + 1);
    tMemoryObjectWriter refused;
    refused.writeObject(asNode(tooDeep.get()), status);
    EXPECT_EQ(kOrbStatusNestingTooDeep, status);

    // 16 KiB, the stack of a small worker thread. AddressSanitizer puts red
    // zones around every local buffer and keeps frames of its own, so it gets
    // four times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kStack = 64 * 1024;
#elif defined(__s390x__)
    // Every call frame on s390x begins with a 160-byte register save area, so
    // each level of nesting costs some 500 bytes there.
    constexpr std::size_t kStack = 32 * 1024;
#else
    constexpr std::size_t kStack = 16 * 1024;
#endif
    const tBytes data = bytesOf(writer);
    tDeepRead read{&data};
    ASSERT_TRUE(talvenpTest::runOnSmallStack(
        kStack,
        [](void* raw) {
            auto* r = static_cast<tDeepRead*>(raw);
            tMemoryObjectReader reader(r->data->data(), r->data->size());
            i32 local = 0;
            // The chain is also destroyed inside this function, so both reading it and freeing it
            // have to fit on the small stack.
            tOwned object(reader.readObject(local));
            r->status = local;
            // Counts with a loop, so the check needs no further stack of its own.
            for (const tNode* node = asNode(object.get()); node != nullptr; node = node->child) ++r->levels;
        },
        &read));
    EXPECT_EQ(0, read.status);
    // A full count shows that no level was dropped on the way, which a status of 0 alone would
    // not.
    EXPECT_EQ(kOrbMaxNestingDepth, read.levels);
}
