// Stream files written on every host the library is built for (x86-64, i386,
// aarch64, s390x: 64- and 32-bit, little- and big-endian) are read here to the
// values that were written and written back byte for byte. Together with the
// values being those recorded anew on this host, that means this host writes
// what every other host reads, call stack aside.
#include <gtest/gtest.h>
#include <qzorb/stream.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include "streamFixture.h"
#include "support/englishTranslator.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const tStatus2Description* descriptionOf(const tStatus2& status)
{
    i32 code = 0;
    return checkedCast<tStatus2Description>(status.getImplementation()->getDescription(), code);
}

std::u16string reportOf(const tStatus2Description& description)
{
    const talvenpTest::tEnglishTranslator translator;
    tStatus2 status;
    tWideString report;
    description.generateReport(translator, report, status);
    EXPECT_EQ(0, status.getCode());
    return {report.begin(), report.end()};
}

void expectSameOrigin(const iStatus2Implementation& expected, const iStatus2Implementation& read)
{
    EXPECT_STREQ(expected.getComponentName(), read.getComponentName());
    EXPECT_STREQ(expected.getFileName(), read.getFileName());
    EXPECT_EQ(expected.getLineNumber(), read.getLineNumber());
    EXPECT_EQ(expected.getCode(), read.getCode());
    EXPECT_EQ(expected.getDescription() == nullptr, read.getDescription() == nullptr);
}

class StreamFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamFixtures, ReadToTheValuesWrittenAndWrittenBackAsTheyStand)
{
    const std::vector<std::uint8_t> bytes =
        fileBytes(std::string(TALVENP_STREAM_FIXTURES "/") + GetParam() + ".stream");
    ASSERT_FALSE(bytes.empty()) << "no fixture of " << GetParam() << " (scripts/stream-fixtures writes them)";

    nQZORB100::tMemoryObjectReader reader(bytes.data(), bytes.size());
    i32 code = 0;
    const talvenpTest::tFixture read = talvenpTest::readFixture(reader, code);
    ASSERT_EQ(0, code);

    const std::vector<tStatus2> expected = talvenpTest::fixtureStatuses();
    ASSERT_EQ(expected.size(), read.statuses.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("status " + std::to_string(i));
        const tStatus2& status = read.statuses[i];
        EXPECT_EQ(expected[i].getCode(), status.getCode());
        ASSERT_EQ(expected[i].getImplementation() == nullptr, status.getImplementation() == nullptr);
        if (status.getImplementation() == nullptr) continue;
        expectSameOrigin(*expected[i].getImplementation(), *status.getImplementation());

        // The call stack as the writing host saw it, upper halves included.
        u64 stack[iStatus2Implementation::kCallStackDepth];
        status.getImplementation()->getCallStack64(stack);
        EXPECT_EQ(read.callStacks[i], std::vector<u64>(std::begin(stack), std::end(stack)));
        if (std::strcmp(GetParam(), "i386") == 0) {
            for (u64 address : stack) EXPECT_EQ(0u, address >> 32) << "a 32-bit host's addresses";
        }

        if (expected[i].getImplementation()->getDescription() == nullptr) continue;
        const tStatus2Description* description = descriptionOf(status);
        ASSERT_NE(nullptr, description);
        EXPECT_TRUE(*description == *descriptionOf(expected[i]));
        EXPECT_EQ(reportOf(*descriptionOf(expected[i])), reportOf(*description));
    }

    nQZORB100::tMemoryObjectWriter writer;
    talvenpTest::writeFixture(read.statuses, writer, code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(writer.getData(), writer.getData() + writer.getSize()));
}

INSTANTIATE_TEST_SUITE_P(EveryHost, StreamFixtures, ::testing::Values("x86_64", "i386", "aarch64", "s390x"),
                         [](const ::testing::TestParamInfo<const char*>& host) { return std::string(host.param); });

// Only the call stack differs between the hosts' files; everything before it
// in each status, byte for byte, is the same everywhere.
TEST(StreamFixtures, HostsDifferOnlyInTheirCallStacks)
{
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* host : {"x86_64", "i386", "aarch64", "s390x"})
        files.push_back(fileBytes(std::string(TALVENP_STREAM_FIXTURES "/") + host + ".stream"));
    // The status header (8, code, 1) and the record's byte count, names and
    // line: tagged values of 5 + 5 + 5 + 5 + 24 * 2 + 101 * 2 + 5 bytes.
    const std::size_t origin = 5 + 5 + 5 + 5 + 24 * 2 + 101 * 2 + 5;
    for (const std::vector<std::uint8_t>& file : files) {
        ASSERT_GE(file.size(), origin);
        EXPECT_TRUE(std::equal(files[0].begin(), files[0].begin() + origin, file.begin()));
    }
}

}  // namespace
