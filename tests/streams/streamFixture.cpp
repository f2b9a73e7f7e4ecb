/*
 * Builds a fixed set of statuses and converts it to and from the byte layout of a fixture file.
 * fixtureStatuses records the values anew, taking the description from buildFixtureDescription;
 * writeFixture and readFixture then have to agree on the layout, in which call-stack entries
 * follow a status only if it has an implementation. No count is stored, so the reader goes on
 * until the bytes run out. Changing a value, an ID or the order here makes existing fixture files
 * disagree with the statuses built for comparison.
 */
#include "streamFixture.h"

#include <talvenp/iStringIDToWideStringConverter.h>
#include <talvenp/tBoundedRangeReportable.h>
#include <talvenp/tEnumPropertyReportable.h>
#include <talvenp/tGUIDReportable.h>
#include <talvenp/tIntrinsicTypeReportable.h>
#include <talvenp/tPropertyIDReportable.h>
#include <talvenp/tSSTimeAbsoluteReportable.h>
#include <talvenp/tStringProxyReportable.h>
#include <talvenp/tTitleReportable.h>
#include <talvenp/tWhiteSpaceReportable.h>

#include <cstdint>
#include <limits>
#include <string>

namespace talvenpTest {

using namespace nTALVEN100;

namespace {

// The converter that the string-proxy item names: an ID n becomes "#n".
class tFixtureConverter : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tFixtureConverter, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        tWideString text(u"#");
        // The digits and minus sign of to_string are plain ASCII, so casting each char is enough:
        // -2 becomes "#-2".
        for (char c : std::to_string(stringID)) text.push_back(static_cast<tWideChar>(c));
        return text;
    }
};

// T is named by the caller while Value is deduced from the braces, so the literals may have
// another type than the list. They must all share one type, or deduction fails.
template <class T, class Value>
tVector<T> listOf(std::initializer_list<Value> values)
{
    tVector<T> list;
    for (Value value : values) list.push_back(static_cast<T>(value));
    return list;
}

}  // namespace

// Item IDs rise by one from 100 to 119, with the newline taking none. Each step gets the same s
// and none checks it, so the caller sees failures only there.
void buildFixtureDescription(tStatus2Description& d, tStatus2& s)
{
    d.addHeader(100, s);
    d.addReportItem(101, tTitleReportable(s), s);
    d.addNewline(s);
    d.addReportItem(102, tWhiteSpaceReportable(s), s);
    // The converter is given by name, not by object. The string must equal the one in the
    // registration at the end, which differs from the C++ namespace of the class.
    d.addReportItem(
        103, tStringProxyReportable(listOf<i32>({1, -2, 0x7FFFFFFF}), "talvenpStreams::tFixtureConverter", s), s);
    // The bytes of 0x01020304 all differ, so a swapped byte order would read as 0x04030201.
    d.addReportItem(
        104, tIntrinsicTypeReportable<i32>(listOf<i32>({std::numeric_limits<i32>::min(), -1, 0x01020304}), s), s);
    d.addReportItem(105, tIntrinsicTypeReportable<u32>(listOf<u32>({0xFFFFFFFFu, 0x80000001u}), s), s);
    d.addReportItem(
        106, tIntrinsicTypeReportable<i64>(listOf<i64>({std::numeric_limits<i64>::min(), i64{0x0102030405060708}}), s),
        s);
    d.addReportItem(107, tIntrinsicTypeReportable<u64>(u64{0xF0E0D0C0B0A09080u}, s), s);
    // -0.0 equals 0.0 in a comparison and differs only in its sign bit, 4.9406564584124654e-324 is
    // the smallest positive subnormal, and -0.1 has no exact binary form. They show whether the
    // bits survive, not just the rounded number.
    d.addReportItem(108, tIntrinsicTypeReportable<f64>(listOf<f64>({-0.0, 1.5e300, 4.9406564584124654e-324, -0.1}), s),
                    s);
    // The last character lies beyond 16 bits and takes two units, 0xD83D and 0xDE00, so the string
    // has more units than characters.
    d.addReportItem(109, tIntrinsicTypeReportable<tWideString>(tWideString(u"Z\u00fcrich \u20ac \U0001F600"), s), s);
    d.addReportItem(110, tIntrinsicTypeReportable<tWideString>(s), s);  // an empty list
    d.addReportItem(111, tBoundedRangeReportable<i32>(-70000, 70000, s), s);
    d.addReportItem(112, tBoundedRangeReportable<u32>(3u, 0xFFFFFFF0u, s), s);
    d.addReportItem(113, tBoundedRangeReportable<i64>(-(i64{1} << 62), i64{1} << 62, s), s);
    // The lower bound has only zeros in its low 32 bits and the upper bound has all 64 bits set,
    // so a lost or sign-extended half changes the range.
    d.addReportItem(114, tBoundedRangeReportable<u64>(u64{1} << 32, ~u64{0}, s), s);
    d.addReportItem(115, tBoundedRangeReportable<f64>(-2.75, 1e-5, s), s);
    d.addReportItem(116, tEnumPropertyReportable(0x10203, listOf<i32>({5, -6}), s), s);
    d.addReportItem(117, tPropertyIDReportable(0x7F000001, s), s);
    const nQZORB100::tByte tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    d.addReportItem(118, tGUIDReportable(nQZORB100::tGUID(0xA1B2C3D4u, 0xE5F6, 0x0718, tail), s), s);
    tSSTimeAbsolute time;
    time.word[0] = 0x6758A000u;
    time.word[1] = 0x1u;
    time.word[2] = 999999999u;
    time.word[3] = 0x0A0B0C0Du;
    d.addReportItem(119, tSSTimeAbsoluteReportable(time, s), s);
}

std::vector<tStatus2> fixtureStatuses()
{
    std::vector<tStatus2> statuses(3);
    // An error with an origin whose names fill their fields, and a description.
    statuses[0].setCode(-88600, "componentWithAName30Chars_",
                        "tests/streams/a/path/long/enough/to/be/cut/at/its/start/"
                        "so/that/only/the/last/hundred/characters/remain/streamFixture.cpp",
                        4242);
    // A status of its own takes the codes from building the description, so they cannot replace
    // the -88600 already set in statuses[0].
    tStatus2 building;
    tStatus2Description description(building);
    buildFixtureDescription(description, building);
    statuses[0].setDescription(description);
    // A warning with an origin, without description.
    statuses[1].setCode(17, "talvenp", "streamFixture.cpp", 1);
    // statuses[2]: success without origin.
    return statuses;
}

void writeFixture(const std::vector<tStatus2>& statuses, nQZORB100::iObjectWriter& writer, i32& status)
{
    for (const tStatus2& entry : statuses) {
        entry.writeExternal(writer, status);
        if (entry.getImplementation() == nullptr) continue;
        u64 stack[iStatus2Implementation::kCallStackDepth];
        entry.getImplementation()->getCallStack64(stack);
        // Addresses are widened to 64 bits on every host, which keeps the entries the same length
        // in files from 32-bit hosts.
        for (u64 address : stack) writer.writeU64(address, status);
    }
}

tFixture readFixture(nQZORB100::iObjectReader& reader, i32& status)
{
    tFixture fixture;
    while (status >= 0 && reader.getRemainingSize() > 0) {
        tStatus2 entry;
        entry.readExternal(reader, status);
        // A status that could not be read is dropped. A failure among the stack entries below ends
        // the loop only after that status has been added.
        if (status < 0) break;
        std::vector<u64> stack;
        if (entry.getImplementation() != nullptr) {
            stack.resize(iStatus2Implementation::kCallStackDepth);
            for (u64& address : stack) reader.readU64(address, status);
        }
        fixture.statuses.push_back(entry);
        // Added even when empty, so callStacks[i] belongs to statuses[i]; the third fixture
        // status, which has no origin, gets an empty vector.
        fixture.callStacks.push_back(stack);
    }
    return fixture;
}

}  // namespace talvenpTest

TALVEN_REGISTER_CLASS(talvenpTest::tFixtureConverter, "talvenpStreams::tFixtureConverter")
