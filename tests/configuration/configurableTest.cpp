/*
 * Tests how an option string becomes tokens for a configurable object, and how the configuration
 * is written back as text. A recording subclass keeps the token lists it receives, so the tests
 * can compare them after the call. Allocation failures are injected one at a time, and the count
 * of live blocks must return to its starting value. The text writer is checked at buffer sizes
 * around the exact fit, with filler bytes showing any write past the end.
 */
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tConfigurable.h>

#include "configuration/optionText.h"

#include <cstring>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

using tTokens = std::vector<std::string>;

// Records every token list it is given; reports `text` as its configuration.
class tRecorder : public tConfigurable {
public:
    using tConfigurable::configure;
    void configure(int count, char** tokens) override
    {
        tTokens list;
        // The tokens are copied into strings because the memory they lie in is released by the
        // time configure or apply returns, as the live block counts in the tests require.
        for (int i = 0; i < count; ++i) list.emplace_back(tokens[i]);
        calls.push_back(list);
        // Kept for its address alone: once configure has returned, the pointer may be compared but
        // not read.
        firstToken = count > 0 ? tokens[0] : nullptr;
    }
    void configure() override {}
    void inquire(char* buffer, unsigned int size, unsigned int* length) override
    {
        tOptionTextWriter writer(buffer, size);
        writer.put(text.c_str());
        writer.finish(length);
    }
    void pushConfiguration() override {}
    void popConfiguration() override {}

    char* save() { return _saveConfigurationText(); }
    void apply(char* saved) { _applyConfigurationText(saved); }

    std::vector<tTokens> calls;
    const char* firstToken = nullptr;
    std::string text = " --checks on --break off";
};

class Configurable : public ::testing::Test {
protected:
    // Disarms an injected failure that a test left pending when an assertion ended it early, so
    // that it cannot strike in the next test.
    void TearDown() override { tMemFaultInjection::reset(); }
    tRecorder recorder;
};

TEST_F(Configurable, OptionStringReachesTheDerivedClassAsTokens)
{
    // Quotes keep blanks inside one token and are dropped themselves, so a pair of quotes with
    // nothing between still gives one empty token. Blank, empty and null strings give no tokens,
    // yet the derived class is still called once with a count of zero.
    const struct {
        const char* text;
        tTokens expected;
    } cases[] = {
        {"--checks off", {"--checks", "off"}},
        {"   --checks   \t off  \n", {"--checks", "off"}},
        {"--category \"my category\"", {"--category", "my category"}},
        {"--category \"  padded  \" --checks", {"--category", "  padded  ", "--checks"}},
        {"\"\"", {""}},
        {"", {}},
        {" \t\r\n\v\f ", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        tRecorder fresh;
        fresh.configure(c.text);
        ASSERT_EQ(1u, fresh.calls.size());
        EXPECT_EQ(c.expected, fresh.calls[0]);
    }
}

TEST_F(Configurable, CallersStringStaysUnchanged)
{
    char text[] = "--category \"two words\" --checks off";
    // The length includes the terminator, and the comparison covers the whole array, so a
    // terminator written into the text between two tokens would show up.
    const std::string before(text, sizeof text);
    recorder.configure(text);
    EXPECT_EQ(before, std::string(text, sizeof text));
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ((tTokens{"--category", "two words", "--checks", "off"}), recorder.calls[0]);
    // The tokens lay in a copy of their own.
    EXPECT_FALSE(recorder.firstToken >= text && recorder.firstToken < text + sizeof text);
}

TEST_F(Configurable, FailedAllocationAppliesNothingAndLeaksNothing)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    // Fails the first allocation, then the second, and so on, until a run finishes without
    // reaching the armed one. With two allocations, n = 1 and n = 2 fail and n = 3 succeeds, which
    // is why n must end above 2.
    for (u64 n = 1;; ++n) {
        tRecorder fresh;
        tMemFaultInjection::reset();
        tMemFaultInjection::failNth(n);
        fresh.configure("--category \"my cat\" --checks off");
        // Has to be read before the reset below, which clears the count.
        const bool injected = tMemFaultInjection::injectedFailures() != 0;
        tMemFaultInjection::reset();
        // At this point fresh still holds its recorded calls, so the count must cover the
        // library's blocks and not the recorder's own strings and vectors.
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks()) << n;
        if (!injected) {
            EXPECT_EQ(1u, fresh.calls.size());
            EXPECT_LT(2u, n);  // the token array and the copy of the text
            break;
        }
        EXPECT_TRUE(fresh.calls.empty()) << n;
    }
}

TEST_F(Configurable, SavedTextIsTheInquireTextAndIsAppliedOnce)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    char* saved = recorder.save();
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(recorder.text, saved);
    // Applying takes over the saved text and frees it; the caller must not touch it afterwards.
    recorder.apply(saved);
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ((tTokens{"--checks", "on", "--break", "off"}), recorder.calls[0]);
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());

    // No memory for the text: nothing saved. No memory for the token array: the
    // text is freed unapplied.
    tMemFaultInjection::failNth(1);
    EXPECT_EQ(nullptr, recorder.save());
    tMemFaultInjection::reset();
    saved = recorder.save();
    // Armed only after the save has succeeded, so the first allocation to fail is the one inside
    // apply.
    tMemFaultInjection::failNth(1);
    recorder.apply(saved);
    tMemFaultInjection::reset();
    EXPECT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());

    // Null is what a failed save returns, so applying it must change nothing.
    recorder.apply(nullptr);
    EXPECT_EQ(1u, recorder.calls.size());

    // An empty configuration saves an empty text, which applies as zero tokens.
    recorder.text.clear();
    saved = recorder.save();
    // An empty configuration has to differ from a failed save: it gives a non-null empty text, and
    // applying that does reach the derived class.
    ASSERT_NE(nullptr, saved);
    EXPECT_STREQ("", saved);
    recorder.apply(saved);
    ASSERT_EQ(2u, recorder.calls.size());
    EXPECT_TRUE(recorder.calls[1].empty());
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

std::string written(const char* text, char* buffer, unsigned int size, unsigned int* length)
{
    tOptionTextWriter writer(buffer, size);
    writer.put(text);
    writer.finish(length);
    // Without a buffer, or with a size of zero, there is no terminated text to read, so a marker
    // stands in for the result.
    return buffer != nullptr && size > 0 ? std::string(buffer) : std::string("(untouched)");
}

TEST(OptionTextWriter, FollowsTheInquireConvention)
{
    const std::string text = " --checks on --break off";
    // The reported length counts the terminator: 24 characters make 25.
    const unsigned int full = static_cast<unsigned int>(text.size()) + 1;
    const struct {
        bool withBuffer;
        unsigned int size;
        std::string expected;
    } cases[] = {
        {false, 0, "(untouched)"},                          // measures only
        {false, 40, "(untouched)"},                         // no buffer, whatever the size
        {true, 0, "(untouched)"},                           // nothing may be written
        {true, 1, ""},                                      // room for the terminator only
        {true, full - 1, text.substr(0, text.size() - 1)},  // one byte short
        {true, full, text},                                 // exact size
        {true, full + 10, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The largest size tried is full + 10, so at least six filler bytes stay behind the
        // permitted area to reveal an overrun.
        std::vector<char> buffer(full + 16, '#');
        unsigned int length = 0;
        EXPECT_EQ(c.expected, written(text.c_str(), c.withBuffer ? buffer.data() : nullptr, c.size, &length));
        // The length is the full need even when the text was cut or no buffer was given, so a
        // caller can measure first and allocate afterwards.
        EXPECT_EQ(full, length);
        // Nothing is written at or beyond the given size.
        for (std::size_t i = c.withBuffer ? c.size : 0; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << i;
    }
    char one[1] = {'#'};
    written(text.c_str(), one, 1, nullptr);
    EXPECT_EQ('\0', one[0]);
}

TEST(OptionTextWriter, PiecesNumbersAndSwitchesJoinIntoOneText)
{
    char buffer[64];
    unsigned int length = 0;
    // The writer is told of 12 of the 64 bytes, which leaves room for 11 characters, " --level0
    // 1", and the terminator. The later pieces only add to the length, which reaches 38.
    tOptionTextWriter writer(buffer, 12);
    writer.put(" --level");
    writer.putDecimal(0);
    // A null piece adds nothing, while the switches below bring their own leading blank, as " on"
    // and " off".
    writer.put(nullptr);
    writer.put(" ");
    writer.putDecimal(18446744073709551615u);
    writer.put(true);
    writer.put(false);
    // finish returns the position of the terminator, not the one after it.
    EXPECT_EQ(buffer + 11, writer.finish(&length));
    const std::string whole = " --level0 18446744073709551615 on off";
    EXPECT_EQ(whole.size() + 1, length);
    EXPECT_EQ(whole.substr(0, 11), buffer);
}

// A writer that hands the rest of its buffer to another one (as the trace
// engine does with its destination) and takes over what that one wrote.
TEST(OptionTextWriter, AccountsForANestedWriter)
{
    const std::string whole = " --to file --name x.out --append on";
    // The pieces have 10, 13 and 12 characters. Size 11 just fits the first one, 12 leaves one
    // character for the inner writer, 35 is one byte short and 36 is exact.
    for (unsigned int size : {0u, 1u, 5u, 11u, 12u, 20u, 35u, 36u, 60u}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(64, '#');
        char* data = size > 0 ? buffer.data() : nullptr;
        tOptionTextWriter outer(data, size);
        outer.put(" --to file");
        tOptionTextWriter inner(outer.cursor(), outer.remaining());
        inner.put(" --name x.out");
        unsigned int innerLength = 0;
        char* innerEnd = inner.finish(&innerLength);
        // innerLength includes the inner terminator, which must not be counted again: the total is
        // 36, not 37. The next piece continues at innerEnd and overwrites that terminator if there
        // is room.
        outer.account(innerLength, innerEnd);
        outer.put(" --append on");
        unsigned int length = 0;
        outer.finish(&length);
        EXPECT_EQ(whole.size() + 1, length);
        if (size > 0) {
            EXPECT_EQ(whole.substr(0, size - 1), buffer.data());
        }
        for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << i;
    }
}

}  // namespace
