/*
 * Checks the qzorb value class tGUID and the broker's own version comparison. The GUID tests
 * follow one value through its four 32-bit words, its text, a clone and the object stream, both as
 * bare words and as a tagged object. The version test sends debug output into a string through a
 * replaceable sink and compares statuses and messages. It also changes the version the broker
 * reports, so the sink and the version have to be put back at the end.
 */
#include <gtest/gtest.h>
#include <qzorb/qzorb.h>
#include <qzpal/debug.h>

#include <string>

using namespace nQZORB100;

namespace {

// Eight different bytes, so a swapped or shifted byte shows in the words and in the text.
const tByte kData4[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

void captureOutput(void* context, const char* text, std::size_t length)
{
    // The text comes with a length, so it is appended by count and needs no terminating zero.
    static_cast<std::string*>(context)->append(text, length);
}

}  // namespace

TEST(Guid, WordsFollowTheMemoryLayout)
{
    const tGUID guid(0x01234567u, 0x89AB, 0xCDEF, kData4);
    EXPECT_EQ(0x01234567u, guid.getWord(1));
    // The two 16-bit parts share a word with the first in the low half: 0xCDEF << 16 | 0x89AB. The
    // last eight bytes are read low byte first, so 89 AB CD EF becomes 0xEFCDAB89.
    EXPECT_EQ(0xCDEF89ABu, guid.getWord(2));
    EXPECT_EQ(0xEFCDAB89u, guid.getWord(3));
    EXPECT_EQ(0x67452301u, guid.getWord(4));
    // Words are numbered from 1 to 4; an index past the last answers 0.
    EXPECT_EQ(0u, guid.getWord(5));
    EXPECT_TRUE(guid == tGUID::fromWords(guid.getWord(1), guid.getWord(2), guid.getWord(3), guid.getWord(4)));
    char text[tGUID::kTextSize];
    // The result points at the terminating zero: 32 digits, 4 hyphens and 2 braces make 38
    // characters.
    EXPECT_EQ(text + 38, guid.toString(text));
    EXPECT_STREQ("{01234567-89AB-CDEF-89AB-CDEF01234567}", text);
    EXPECT_TRUE(tGUID().isNull());
    EXPECT_FALSE(guid.isNull());
    EXPECT_TRUE(tGUID() < guid);
    EXPECT_FALSE(guid < guid);
}

TEST(Guid, ClonesAndRoundTripsAsFourWords)
{
    const tGUID guid(0xDEADBEEFu, 1, 2, kData4);
    i32 status = 0;
    iCloneable* clone = guid.clone(status);
    ASSERT_NE(nullptr, clone);
    auto* copy = static_cast<tGUID*>(clone->___CPPKRLDynamicCast(&tGUID::___classID));
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(*copy == guid);
    // The clone belongs to the caller and goes back through its class, which knows the matching
    // deleter.
    copy->getClass(status).deleteInstance(copy, status);
    status = -1;
    EXPECT_EQ(nullptr, guid.clone(status));

    tMemoryObjectWriter writer;
    status = 0;
    guid.writeExternal(writer, status);
    writer.writeObject(&guid, status);
    ASSERT_EQ(0, status);
    // A bare GUID is four u32 values of 5 bytes, a tag and 4 bytes each. As an object it gains 9
    // bytes, one tag and two 4-byte lengths, plus its 16-character class name: 20 + 9 + 16 + 20 =
    // 65.
    EXPECT_EQ(20u + 9u + sizeof("nQZORB100::tGUID") - 1 + 20u, writer.getSize());

    tMemoryObjectReader reader(writer.getData(), writer.getSize());
    tGUID read;
    read.readExternal(reader, status);
    EXPECT_TRUE(read == guid);
    tObject* nested = reader.readObject(status);
    ASSERT_NE(nullptr, nested);
    EXPECT_TRUE(*static_cast<tGUID*>(nested->___CPPKRLDynamicCast(&tGUID::___classID)) == guid);
    nested->getClass(status).deleteInstance(nested, status);
    EXPECT_EQ(0, status);

    // A short read leaves the value as it was.
    tMemoryObjectReader shortReader(writer.getData(), 12);
    // Twelve bytes hold two whole words and 2 bytes of the third. The read fails with two words
    // already fetched, and these must not reach the object.
    tGUID kept(guid);
    kept.readExternal(shortReader, status);
    EXPECT_EQ(kOrbStatusEndOfData, status);
    EXPECT_TRUE(kept == guid);
}

TEST(BrokerVersion, ComparesTheCallersRangeWithTheBrokers)
{
    struct tCase {
        u32 newest, oldest;
        i32 entry, expected;
    };
    const tCase cases[] = {
        {0x0180C000u, 0x01004000u, 0, 0},                               // what the library asks for
        {0x0180C000u, 0x0180C000u, 3, 3},                               // a warning stays
        {0x01004000u, 0x0180C000u, 0, kOrbStatusInvertedVersionRange},  // inverted
        {0x00F00000u, 0x00100000u, 0, kOrbStatusRangeTooOld},           // ends before 1.0.0a0
        {0x0300C000u, 0x0200C000u, 7, kOrbStatusNeedsNewerVersion},     // starts after 1.8.0f0
        {0x01004000u, 0x0180C000u, -9, -9},                             // error on entry: nothing
    };
    std::string output;
    const tDebugOutputSink previous = palSetDebugOutputSink(captureOutput, &output);
    for (const auto& c : cases) {
        output.clear();
        i32 status = c.entry;
        compareVersion(tSSVersion(c.newest), tSSVersion(c.oldest), status, "caller");
        EXPECT_EQ(c.expected, status) << std::hex << c.newest << " " << c.oldest;
        // A message is due just when this call found the failure; an error that was there on entry
        // prints nothing.
        EXPECT_EQ(c.expected < 0 && c.entry >= 0, !output.empty()) << output;
    }
    output.clear();
    i32 status = 0;
    compareVersion(tSSVersion(0x0300C000u), tSSVersion(0x0200C000u), status, "caller");
    EXPECT_EQ(
        "[qzorb] version check failed with status = -50252. Component 'caller' desires the range "
        "2.0.0f0 - 3.0.0f0 however the installed range is 1.0.0a0 - 1.8.0f0\n",
        output);
    output.clear();
    status = 0;
    compareVersion(tSSVersion(0x00F00000u), tSSVersion(0x00100000u), status, nullptr);
    EXPECT_EQ(0u, output.find("[qzorb] version check failed with status = -50253. The calling component desires"));

    // The broker now claims to end at 1.0.0f0, so a caller asking for exactly 1.8.0f0 needs a
    // newer one.
    orbSetReportedVersionForTesting(tSSVersion(0x0100C000u), tSSVersion(0x01004000u));
    status = 0;
    compareVersion(tSSVersion(0x0180C000u), tSSVersion(0x0180C000u), status, "caller");
    EXPECT_EQ(kOrbStatusNeedsNewerVersion, status);
    // Default versions bring back the built-in range, which the next two checks confirm.
    orbSetReportedVersionForTesting(tSSVersion(), tSSVersion());
    EXPECT_EQ(0x0180C000u, getCurrentVersion().getValue());
    EXPECT_EQ(0x01004000u, getOldestCompatibleVersion().getValue());
    // The sink writes into a local string, so it must be replaced before this function returns.
    palSetDebugOutputSink(previous, nullptr);
}
