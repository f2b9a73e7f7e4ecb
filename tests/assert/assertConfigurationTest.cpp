/*
 * Exercises tAssertConfiguration through its option text, its member switches and its push and
 * pop, mostly by comparing the whole inquire text before and after an action. The helpers in front
 * take that text apart by category or build the text that is expected, so the tests depend on the
 * exact wording and order that inquire writes. The fault injection counters of qzpal serve two
 * ends: failing a chosen allocation, and showing that no memory block is left over. The tests work
 * on objects of their own; only the instance test near the end touches the object shared by the
 * process.
 */
#include <gtest/gtest.h>
#include <qzpal/memory.h>
#include <talvenp/tAssertConfiguration.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

// A configuration of its own for each test, built as the library builds its instance.
class tFreshConfiguration : public tAssertConfiguration {
public:
    tFreshConfiguration() noexcept = default;
};

// The categories stand in byte order and the options in the order of kSettings. The built-in ones
// differ from the defaults of a new category only in exceptions, off for the two status
// categories, and in break, off for warning. The leading blank matters: the searches below look
// for " --category " with a blank on both sides.
const std::string kBuiltInText =
    " --category default --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
    " --classinvariants on --loopinvariants on --checks on --exceptions on"
    " --category statusFatal --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
    " --classinvariants on --loopinvariants on --checks on --exceptions off"
    " --category statusWarning --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
    " --classinvariants on --loopinvariants on --checks on --exceptions off"
    " --category warning --terminate off --break off --hangonbreak on --preconditions on --postconditions on"
    " --classinvariants on --loopinvariants on --checks on --exceptions on";

// Calls inquire twice, first to measure and then to fill. The reported size counts the terminator,
// hence the size - 1 at the end. The string starts out full of '#', so the '\0' found in its last
// place must have been written by inquire, and the strlen comparison shows that no earlier one cut
// the text short.
std::string inquireText(tAssertConfiguration& configuration)
{
    unsigned int size = 0;
    configuration.inquire(nullptr, 0, &size);
    std::string text(size, '#');
    unsigned int again = 0;
    configuration.inquire(text.data(), size, &again);
    EXPECT_EQ(size, again);
    EXPECT_EQ('\0', text[size - 1]);
    text.resize(size - 1);
    EXPECT_EQ(std::strlen(text.c_str()), text.size());
    return text;
}

// The category names of an inquire text, in their order.
std::vector<std::string> categoriesOf(const std::string& text)
{
    std::vector<std::string> names;
    const std::string marker = " --category ";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t begin = at + marker.size();
        // A name ends where " --terminate " begins, because that is the first option written for a
        // category. Stopping at the next blank instead would break names that contain one. Such a
        // name is returned with the quotes that inquire puts around it.
        names.push_back(text.substr(begin, text.find(" --terminate ", begin) - begin));
    }
    return names;
}

// The query, enable and disable members of each setting, with its option.
using tQuery = bool (tAssertConfiguration::*)(const char*) const noexcept;
using tSwitch = void (tAssertConfiguration::*)(const char*) noexcept;
// Ties an option word to the three members that must act on the same setting, so a test can loop
// over the settings instead of spelling out each one. byDefault is the value in a newly created
// category, not in the built-in ones that deviate from it.
struct tSettingMembers {
    const char* option;
    tQuery query;
    tSwitch enable;
    tSwitch disable;
    bool byDefault;
};
using C = tAssertConfiguration;
// The order is part of the expectation: sectionWith walks this table to build text that must equal
// what inquire writes. A new setting has to be entered at the place where inquire reports it.
const tSettingMembers kSettings[] = {
    {"--terminate", &C::terminateOnViolationIsEnabled, &C::enableTerminateOnViolation, &C::disableTerminateOnViolation,
     false},
    {"--break", &C::breakOnViolationIsEnabled, &C::enableBreakOnViolation, &C::disableBreakOnViolation, true},
    {"--hangonbreak", &C::hangOnBreakIsEnabled, &C::enableHangOnBreak, &C::disableHangOnBreak, true},
    {"--preconditions", &C::preconditionsAreEnabled, &C::enablePreconditions, &C::disablePreconditions, true},
    {"--postconditions", &C::postconditionsAreEnabled, &C::enablePostconditions, &C::disablePostconditions, true},
    {"--classinvariants", &C::classInvariantsAreEnabled, &C::enableClassInvariants, &C::disableClassInvariants, true},
    {"--loopinvariants", &C::loopInvariantsAreEnabled, &C::enableLoopInvariants, &C::disableLoopInvariants, true},
    {"--checks", &C::checksAreEnabled, &C::enableChecks, &C::disableChecks, true},
    {"--exceptions", &C::exceptionsAreEnabled, &C::enableExceptions, &C::disableExceptions, true},
};

const tSettingMembers& setting(const std::string& option)
{
    for (const auto& s : kSettings)
        if (option == s.option) return s;
    // Reached only when a test misspells an option. The failure is recorded, and the first entry
    // is returned so that the reference stays valid and the test can go on.
    ADD_FAILURE() << "no setting " << option;
    return kSettings[0];
}

bool query(const tAssertConfiguration& configuration, const char* category, const std::string& option)
{
    return (configuration.*setting(option).query)(category);
}

// The part of an inquire text that describes one category, or "" when it is not there.
std::string sectionOf(const std::string& text, const std::string& category)
{
    // The option after the name closes the match, so asking for statusF does not find the section
    // of statusFatal.
    const std::string marker = " --category " + category + " --terminate ";
    const std::size_t begin = text.find(marker);
    if (begin == std::string::npos) return "";
    // The search starts one character further on, or it would find the section's own marker again.
    // The last category has no successor, and its section runs to the end of the text.
    const std::size_t end = text.find(" --category ", begin + 1);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The inquire text of one category: the default settings with some changed.
std::string sectionWith(const std::string& name, const std::vector<std::pair<std::string, bool>>& changes)
{
    // The name is inserted as it stands, so one with a blank would have to be passed with its
    // quotes to match the text of inquire.
    std::string text = " --category " + name;
    for (const auto& s : kSettings) {
        // Starts from the default and lets a later change override an earlier one. An option that
        // is misspelled in changes matches nothing and is silently left out, so the spelling must
        // be that of kSettings.
        bool on = s.byDefault;
        for (const auto& change : changes)
            if (change.first == s.option) on = change.second;
        text += std::string(" ") + s.option + (on ? " on" : " off");
    }
    return text;
}

// Takes the text by value and cuts out the one section; a category that is not there leaves it
// unchanged.
std::string withoutCategory(std::string text, const std::string& category)
{
    const std::string section = sectionOf(text, category);
    if (!section.empty()) text.erase(text.find(section), section.size());
    return text;
}

// Looks in the reported names because the queries cannot tell: they answer false both for an
// unknown category and for a setting that is off. The name of a category with a blank would have
// to be given with its quotes.
bool exists(tAssertConfiguration& configuration, const std::string& category)
{
    for (const auto& name : categoriesOf(inquireText(configuration)))
        if (name == category) return true;
    return false;
}

// Runs `operation` with the n-th allocation failing, for n = 1, 2, ... until an
// operation completes without meeting an injected failure. `setUp` builds what
// the operation works on (without injected failures); `check` inspects the
// result. Every round must give back all the memory it took.
void walkAllocationFailures(const std::function<std::unique_ptr<tFreshConfiguration>()>& setUp,
                            const std::function<void(tFreshConfiguration&)>& operation,
                            const std::function<void(tFreshConfiguration&, u64 failedAt)>& check)
{
    // n grows by one each round, so every allocation the operation makes is the failing one once.
    // An operation with three allocations takes four rounds: n = 1, 2, 3 each fail one, and n = 4
    // injects nothing and ends the walk.
    for (u64 n = 1;; ++n) {
        // Counted before setUp, so that the comparison at the end of the round covers the blocks
        // of the configuration itself as well as those of the operation.
        const u64 liveBefore = tMemFaultInjection::liveBlocks();
        auto configuration = setUp();
        tMemFaultInjection::reset();
        tMemFaultInjection::failNth(n);
        operation(*configuration);
        // Must be read before the reset that follows. That reset is needed in turn, because check
        // calls inquire, configure and pop, and those must not meet the injected failure.
        const u64 injected = tMemFaultInjection::injectedFailures();
        tMemFaultInjection::reset();
        // Passes 0 for the round in which nothing failed, so check can tell the complete result
        // from a partial one.
        check(*configuration, injected != 0 ? n : 0);
        // Destroyed before the blocks are counted, so that only a real leak makes the numbers
        // differ.
        configuration.reset();
        EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks()) << "allocation " << n << " failing";
        if (injected == 0) break;
        // Stops an operation that would go on failing for ever, for example one that tries again
        // after each failed allocation.
        ASSERT_LT(n, 10000u);
    }
}

class AssertConfiguration : public ::testing::Test {
protected:
    // Runs also when an ASSERT leaves the test early, so an armed failure cannot reach the next
    // test. The configuration member is destroyed only after it.
    void TearDown() override { tMemFaultInjection::reset(); }
    tFreshConfiguration configuration;
};

TEST_F(AssertConfiguration, InquireWritesTheBuiltInConfiguration)
{
    EXPECT_EQ(kBuiltInText, inquireText(configuration));
}

TEST_F(AssertConfiguration, InquireMeasuresAndCutsOffByTheConvention)
{
    // One more than the characters of the text, for the terminator that inquire counts in.
    const unsigned int full = static_cast<unsigned int>(kBuiltInText.size()) + 1;
    unsigned int length = 0;
    configuration.inquire(nullptr, 0, &length);
    EXPECT_EQ(full, length);

    // Exactly the reported size: the whole text.
    std::vector<char> buffer(full + 8, '#');
    // The eight bytes of '#' behind the reported size act as a guard: buffer[full] must still hold
    // '#' after the call.
    length = 0;
    configuration.inquire(buffer.data(), full, &length);
    EXPECT_EQ(kBuiltInText, buffer.data());
    EXPECT_EQ(full, length);
    EXPECT_EQ('#', buffer[full]);

    // One byte short: the text less its last character, terminated, full length reported.
    std::fill(buffer.begin(), buffer.end(), '#');
    length = 0;
    // A size of full - 1 leaves room for full - 2 characters and the terminator. The length
    // reported is still the full one, which is how a caller notices the cut.
    configuration.inquire(buffer.data(), full - 1, &length);
    EXPECT_EQ(kBuiltInText.substr(0, kBuiltInText.size() - 1), buffer.data());
    EXPECT_EQ(full, length);
    EXPECT_EQ('#', buffer[full - 1]);

    // Size 1 holds only the terminator; size 0 touches nothing; no length pointer is fine.
    std::fill(buffer.begin(), buffer.end(), '#');
    configuration.inquire(buffer.data(), 1, nullptr);
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('#', buffer[1]);
    buffer[0] = '#';
    length = 0;
    configuration.inquire(buffer.data(), 0, &length);
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(full, length);
}

TEST_F(AssertConfiguration, BuiltInCategoriesAnswerTheirSettings)
{
    EXPECT_TRUE(configuration.preconditionsAreEnabled("default"));
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("default"));
    EXPECT_FALSE(configuration.breakOnViolationIsEnabled("warning"));
    EXPECT_TRUE(configuration.breakOnViolationIsEnabled("statusFatal"));
    EXPECT_FALSE(configuration.exceptionsAreEnabled("statusFatal"));
    EXPECT_FALSE(configuration.exceptionsAreEnabled("statusWarning"));
    EXPECT_TRUE(configuration.exceptionsAreEnabled("warning"));
    EXPECT_TRUE(configuration.hangOnBreakIsEnabled("default"));
    // Near misses on purpose: a prefix of a real name, a real name with a letter added, and two
    // with the wrong case. Each must answer false even for the settings that are on by default.
    for (const char* unknown : {"", "defaul", "defaultx", "Default", "statusfatal", "zzz", "--category"}) {
        for (const auto& s : kSettings) EXPECT_FALSE((configuration.*s.query)(unknown)) << unknown << s.option;
    }
    for (const auto& s : kSettings) EXPECT_FALSE((configuration.*s.query)(nullptr)) << s.option;
}

TEST_F(AssertConfiguration, EachMemberSwitchesItsOwnSetting)
{
    // A fresh object for each setting keeps one round from hiding an error of another, such as a
    // member that switches its neighbour's setting.
    for (const auto& s : kSettings) {
        SCOPED_TRACE(s.option);
        tFreshConfiguration fresh;
        fresh.configure("--category probe");
        const std::string initial = inquireText(fresh);
        EXPECT_EQ(s.byDefault, (fresh.*s.query)("probe"));

        // Exactly this setting of exactly this category changes.
        const std::string piece = std::string(" ") + s.option + (s.byDefault ? " on" : " off");
        const std::string flipped = std::string(" ") + s.option + (s.byDefault ? " off" : " on");
        std::string expected = initial;
        // Looks for the piece only from the marker of probe onwards, since the categories before
        // it hold the same words. The blank and dashes at the front of a piece keep " --break on"
        // from matching inside " --hangonbreak on".
        const std::size_t at = expected.find(piece, expected.find(" --category probe "));
        ASSERT_NE(std::string::npos, at);
        expected.replace(at, piece.size(), flipped);
        (fresh.*(s.byDefault ? s.disable : s.enable))("probe");
        EXPECT_EQ(!s.byDefault, (fresh.*s.query)("probe"));
        // Comparing the whole text catches a change to any other setting or category. Asking the
        // switched setting alone would miss it.
        EXPECT_EQ(expected, inquireText(fresh));
        (fresh.*(s.byDefault ? s.enable : s.disable))("probe");
        EXPECT_EQ(initial, inquireText(fresh));

        // Switching an unknown category creates nothing.
        (fresh.*s.enable)("unknown");
        (fresh.*s.disable)("unknown");
        (fresh.*s.enable)(nullptr);
        (fresh.*s.disable)(nullptr);
        EXPECT_FALSE((fresh.*s.query)("unknown"));
        // The four switch calls above must leave no trace, neither a new category nor a change to
        // an existing one.
        EXPECT_EQ(initial, inquireText(fresh));
    }
}

// One answer a case demands: the given setting of the given category must be on or off.
struct tExpectation {
    const char* category;
    const char* option;
    bool on;
};

// A row of the table below. The texts go to separate configure calls on one object, so a row can
// also show what carries over from call to call, such as the current category.
struct tOptionCase {
    const char* title;
    std::vector<const char*> texts;  // applied one after the other
    std::vector<tExpectation> expected;
    // Needed beside expected, because a query answers false for a missing category too and so
    // cannot prove that it is missing.
    std::vector<const char*> absent;  // categories that must not exist
};

TEST_F(AssertConfiguration, OptionTextBehavesAsDocumented)
{
    // Take the row where --category is followed by --checks off. The word --checks is used up, off
    // is left as a lone value and ignored, and checks stays on everywhere. The --terminate on of
    // the next call then lands on default, no longer on warning. In the row on exact comparison,
    // OFF is no value, so --checks counts as a bare switch and is set on.
    const tOptionCase cases[] = {
        {"a new category has the default settings",
         {"--category fresh"},
         {{"fresh", "--checks", true}, {"fresh", "--terminate", false}, {"fresh", "--exceptions", true}},
         {}},
        {"a new category does not copy the settings of default",
         {"--category default --checks off --terminate on", "--category fresh"},
         {{"fresh", "--checks", true}, {"fresh", "--terminate", false}, {"default", "--checks", false}},
         {}},
        {"options apply to the new category, also in a later call",
         {"--category fresh --break off", "--checks off"},
         {{"fresh", "--break", false},
          {"fresh", "--checks", false},
          {"default", "--checks", true},
          {"default", "--break", true}},
         {}},
        {"a switch followed by another option is set on",
         {"--break off --checks on", "--break --checks off"},
         {{"default", "--break", true}, {"default", "--checks", false}},
         {}},
        {"a switch as the last token is set on", {"--break off", "--break"}, {{"default", "--break", true}}, {}},
        {"a switch followed by an unknown word is set on, the word ignored",
         {"--break off --checks off", "--break bogus off"},
         {{"default", "--break", true}, {"default", "--checks", false}},
         {"bogus"}},
        {"an unknown option followed by on is ignored entirely",
         {"--checks off", "--bogus on", "--nothing off --terminate"},
         {{"default", "--checks", false}, {"default", "--terminate", true}},
         {}},
        {"--category followed by an option makes default current and consumes the option",
         {"--category warning", "--category --checks off", "--terminate on"},
         {{"default", "--checks", true},
          {"warning", "--checks", true},
          {"default", "--terminate", true},
          {"warning", "--terminate", false}},
         {"--checks"}},
        {"category names are case-sensitive",
         {"--category Default --checks off"},
         {{"Default", "--checks", false}, {"default", "--checks", true}},
         {}},
        {"a trailing --category changes nothing and expects nothing in the next call",
         {"--category warning", "--category", "--checks off"},
         {{"warning", "--checks", false}, {"default", "--checks", true}},
         {}},
        {"values are compared exactly",
         {"--checks OFF", "--terminate On"},
         {{"default", "--checks", true}, {"default", "--terminate", true}},
         {"OFF", "On"}},
        {"a lone value is ignored", {"off", "on --checks off on"}, {{"default", "--checks", false}}, {}},
        {"the last value wins",
         {"--checks off --checks on --break on --break off"},
         {{"default", "--checks", true}, {"default", "--break", false}},
         {}},
        {"several categories in one text",
         {"--category a --checks off --category b --break off --category statusFatal --exceptions on"},
         {{"a", "--checks", false},
          {"a", "--break", true},
          {"b", "--break", false},
          {"b", "--checks", true},
          {"statusFatal", "--exceptions", true}},
         {}},
        {"a quoted name keeps its blanks",
         {"--category \"two words\" --checks off"},
         {{"two words", "--checks", false}, {"default", "--checks", true}},
         {"two", "words"}},
        {"white space of any kind separates tokens",
         {"\t--category\nfresh \r --postconditions\v\foff  "},
         {{"fresh", "--postconditions", false}},
         {}},
        {"options are not abbreviated",
         {"--check off --term on --checks=off"},
         {{"default", "--checks", true}, {"default", "--terminate", false}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Built anew for each row, so neither settings nor the current category leak from one row
        // into the next.
        tFreshConfiguration fresh;
        for (const char* text : c.texts) fresh.configure(text);
        for (const auto& e : c.expected)
            EXPECT_EQ(e.on, query(fresh, e.category, e.option)) << e.category << " " << e.option;
        for (const char* name : c.absent) EXPECT_FALSE(exists(fresh, name)) << name;
    }
}

TEST_F(AssertConfiguration, TokenArraysAreAppliedAsGiven)
{
    char a[] = "--category", b[] = "fresh", d[] = "--checks", e[] = "off";
    char* tokens[] = {a, b, d, e};
    // An empty array, a null array and a negative count must each be ignored. The text still
    // equals the built-in one after all three.
    configuration.configure(0, tokens);
    configuration.configure(4, nullptr);
    configuration.configure(-1, tokens);
    EXPECT_EQ(kBuiltInText, inquireText(configuration));
    configuration.configure(4, tokens);
    EXPECT_FALSE(configuration.checksAreEnabled("fresh"));
    // The name was copied: the caller's tokens may go away.
    std::strcpy(b, "other");
    EXPECT_FALSE(configuration.checksAreEnabled("fresh"));
    EXPECT_FALSE(exists(configuration, "other"));
    // A null token reads as an empty one: no value, so the switch before it is
    // set on, and no name, so the options after it apply to no category.
    char* withNull[] = {d, nullptr, a, nullptr, d, e};
    // The first pair switches the checks of fresh back on, as fresh is still current from the call
    // before. The off at the end must reach neither fresh nor default.
    configuration.configure(6, withNull);
    EXPECT_TRUE(configuration.checksAreEnabled("fresh"));
    EXPECT_TRUE(configuration.checksAreEnabled("default"));
}

TEST_F(AssertConfiguration, TableIsOrderedByUnsignedBytesWithPrefixesFirst)
{
    // The name beginning with \xE9 tells the two orders apart: as an unsigned byte it is 233 and
    // comes after ~, which is 126, while as a signed char it would be negative and come first.
    // statusF and statusFatal check that a prefix precedes the longer name.
    configuration.configure(
        "--category b --category ab --category a --category A --category \xE9t\xE9"
        " --category abc --category statusF --category ~");
    const std::vector<std::string> expected = {
        "A", "a", "ab", "abc", "b", "default", "statusF", "statusFatal", "statusWarning", "warning", "~", "\xE9t\xE9"};
    const std::string text = inquireText(configuration);
    EXPECT_EQ(expected, categoriesOf(text));
    // Every entry is found by the queries, and its neighbours are not confused with it.
    configuration.configure("--category ab --checks off");
    // Only ab was switched off, so name != "ab" is the expected answer. A lookup that stopped at a
    // common prefix would confuse it with a or abc.
    for (const auto& name : expected) EXPECT_EQ(name != "ab", configuration.checksAreEnabled(name.c_str())) << name;
    // Naming an existing category again creates nothing.
    configuration.configure("--category ab --category default --category \xE9t\xE9");
    EXPECT_EQ(expected, categoriesOf(inquireText(configuration)));
}

TEST_F(AssertConfiguration, CurrentCategoryPersistsBetweenCalls)
{
    // The options arrive in calls that name no category. They must all land on statusWarning, so
    // default is asked as well, being the category a new object starts with.
    configuration.configure("--category statusWarning");
    configuration.configure("--terminate");
    configuration.configure("--checks off");
    EXPECT_TRUE(configuration.terminateOnViolationIsEnabled("statusWarning"));
    EXPECT_FALSE(configuration.checksAreEnabled("statusWarning"));
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("default"));
    EXPECT_TRUE(configuration.checksAreEnabled("default"));
    // Inquiring does not change it.
    inquireText(configuration);
    // Sent after an inquire, to show that reading the text leaves the current category where it
    // was.
    configuration.configure("--break off");
    EXPECT_FALSE(configuration.breakOnViolationIsEnabled("statusWarning"));
    EXPECT_TRUE(configuration.breakOnViolationIsEnabled("default"));
}

TEST_F(AssertConfiguration, BlankNamesCreateNoCategory)
{
    // inquire could not write such a name back: its "--category" would take the
    // next option as the name and the rest would land on "default".
    for (const char* text : {"--category \"\" --checks off", "--category \"  \t\" --checks off"}) {
        SCOPED_TRACE(text);
        tFreshConfiguration fresh;
        fresh.configure(text);
        EXPECT_EQ(kBuiltInText, inquireText(fresh));
        // The options meant for it change nothing else, also in later calls.
        fresh.configure("--terminate on");
        // After a refused name there is no current category at all. Falling back to default or to
        // the category before would show up here as a changed text.
        EXPECT_EQ(kBuiltInText, inquireText(fresh));
        EXPECT_FALSE(fresh.checksAreEnabled(""));
        // Naming a usable category ends that state, and options count again.
        fresh.configure("--category warning --terminate on");
        EXPECT_TRUE(fresh.terminateOnViolationIsEnabled("warning"));
    }
}

TEST_F(AssertConfiguration, NameWithBlankIsReportedQuotedAndRestoredWhole)
{
    // The second name begins with a tab and also holds a blank, so it shows that leading white
    // space inside quotes is kept.
    configuration.configure("--category \"my cat\" --checks off --category \"\tt ab\" --break off");
    const std::string text = inquireText(configuration);
    EXPECT_NE(std::string::npos, text.find(" --category \"my cat\" --terminate off"));
    EXPECT_NE(std::string::npos, text.find(" --category \"\tt ab\" --terminate off"));
    configuration.pushConfiguration();
    // Flips both settings before the pop. Without this the final comparison would hold even if the
    // pop did nothing.
    configuration.configure("--category \"my cat\" --checks on --category \"\tt ab\" --break on");
    configuration.popConfiguration();
    EXPECT_EQ(text, inquireText(configuration));
    EXPECT_FALSE(configuration.checksAreEnabled("my cat"));
    EXPECT_FALSE(configuration.breakOnViolationIsEnabled("\tt ab"));
    // A saved text that was split at the blanks would create these words as categories.
    for (const char* word : {"my", "cat", "t", "ab"}) EXPECT_FALSE(exists(configuration, word)) << word;
}

// A token array can hold any name. One that no token of option text can carry
// makes no category: saved and applied again, it would take another name or,
// beginning with a quote, swallow every option after it into one name.
TEST_F(AssertConfiguration, NamesThatOptionTextCannotCarryCreateNoCategory)
{
    // The first three begin with a quote, which would be read as the opening of a quoted name. The
    // last two hold white space and a quote: the white space calls for quotes around the name, and
    // the quote inside would end them early.
    for (const char* name : {"\"a", "\"", "\"a b\"", "a \"b", "x\"\ty"}) {
        SCOPED_TRACE(name);
        tFreshConfiguration fresh;
        char category[] = "--category", checks[] = "--checks", off[] = "off";
        // The token array wants writable characters, so the name is copied. The copy lives until
        // the end of the round, longer than the call that reads it.
        std::string copy = name;
        char* tokens[] = {category, copy.data(), checks, off};
        fresh.configure(4, tokens);
        EXPECT_EQ(kBuiltInText, inquireText(fresh));
        fresh.configure("--category warning --checks off");
        const std::string text = inquireText(fresh);
        fresh.pushConfiguration();
        // Changes a setting that the saved text holds, so the pop has something to put back. If a
        // refused name had got into that text, it could no longer restore warning.
        fresh.configure("--category warning --checks on");
        fresh.popConfiguration();
        EXPECT_EQ(text, inquireText(fresh));
        EXPECT_FALSE(fresh.checksAreEnabled("warning"));
    }
    // A quote inside a name without blanks is an ordinary character, both ways.
    char category[] = "--category", name[] = "a\"b", checks[] = "--checks", off[] = "off";
    char* tokens[] = {category, name, checks, off};
    configuration.configure(4, tokens);
    const std::string text = inquireText(configuration);
    EXPECT_NE(std::string::npos, text.find(" --category a\"b --terminate off"));
    configuration.pushConfiguration();
    // Gives the pop something to undo: checks is off in the saved text and on just before it is
    // read back.
    configuration.enableChecks("a\"b");
    configuration.popConfiguration();
    EXPECT_EQ(text, inquireText(configuration));
}

TEST_F(AssertConfiguration, PopRestoresWhatInquireReported)
{
    // The text ends by naming warning, so the current category at the push differs from the
    // category the options went to.
    configuration.configure("--category extra --terminate on --category warning");
    const std::string saved = inquireText(configuration);
    configuration.pushConfiguration();

    configuration.configure(
        "--category default --checks off --break off --category statusFatal --exceptions on --category extra"
        " --terminate off --category later --checks off --category default");
    // Guards the comparison after the pop, which would prove nothing if the configuration had not
    // changed.
    ASSERT_NE(saved, inquireText(configuration));
    configuration.popConfiguration();

    // The categories named in the text are reset; one created after the push
    // keeps its settings.
    const std::string restored = inquireText(configuration);
    // The pop applies the saved text over what is there and does not clear the table first. So
    // later, unknown to that text, remains and has to be cut out before the two texts can match.
    EXPECT_EQ(saved, withoutCategory(restored, "later"));
    EXPECT_EQ(sectionWith("later", {{"--checks", false}}), sectionOf(restored, "later"));

    // With nothing saved, pop changes nothing.
    configuration.popConfiguration();
    EXPECT_EQ(restored, inquireText(configuration));
}

TEST_F(AssertConfiguration, PopMakesTheCategoryCurrentAtThePushCurrentAgain)
{
    configuration.configure("--category warning");
    configuration.pushConfiguration();
    configuration.configure("--category fresh --checks off");
    configuration.popConfiguration();
    EXPECT_FALSE(configuration.checksAreEnabled("fresh"));  // the saved text did not name it
    configuration.configure("--terminate on");
    EXPECT_TRUE(configuration.terminateOnViolationIsEnabled("warning"));
    // No such category exists, so the answer must be false; a lookup that took warning for a match
    // would say true.
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("warning-not"));
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("fresh"));
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("statusFatal"));  // the text's last category
}

TEST_F(AssertConfiguration, SavedConfigurationsAreRestoredLastFirst)
{
    std::vector<std::string> texts;
    // Each level saves the state and then changes it, so texts[level] is what the matching pop
    // must bring back. Checks of default alternates, off at even levels and on at odd ones, so
    // restoring the wrong level shows.
    for (int level = 0; level < 6; ++level) {
        texts.push_back(inquireText(configuration));
        configuration.pushConfiguration();
        configuration.configure(("--category default --checks " + std::string(level % 2 != 0 ? "on" : "off") +
                                 " --category c" + std::to_string(level) + " --break off")
                                    .c_str());
    }
    for (int level = 5; level >= 0; --level) {
        configuration.popConfiguration();
        // The categories made at deeper levels stay as they are; every saved one is back.
        const std::string& saved = texts[static_cast<std::size_t>(level)];
        const std::string now = inquireText(configuration);
        // Compares section by section rather than the whole text, since c0 to c5 survive every pop
        // and the text can be longer than the saved one.
        for (const auto& name : categoriesOf(saved)) EXPECT_EQ(sectionOf(saved, name), sectionOf(now, name)) << level;
    }
    EXPECT_TRUE(configuration.checksAreEnabled("default"));
    // c0 was made after the first push, so no text restored last names it and its break stays off.
    EXPECT_FALSE(configuration.breakOnViolationIsEnabled("c0"));
}

TEST_F(AssertConfiguration, FailedPushSavesNothingAndCorruptsNothing)
{
    configuration.configure("--category extra --checks off");
    const std::string before = inquireText(configuration);
    const u64 live = tMemFaultInjection::liveBlocks();

    // The text cannot be allocated; then the stack cannot grow for it.
    for (u64 failing : {1u, 2u}) {
        // In each round exactly one failure is injected, and the number of live blocks must return
        // to its old value. In the second round that means the text, already allocated, is given
        // back.
        SCOPED_TRACE(failing);
        tMemFaultInjection::failNth(failing);
        configuration.pushConfiguration();
        EXPECT_EQ(1u, tMemFaultInjection::injectedFailures());
        tMemFaultInjection::reset();
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
        EXPECT_EQ(before, inquireText(configuration));
        // Makes a change that a wrongly saved entry would undo: checks of default was on at the
        // failed push and must still be off after the pop.
        configuration.configure("--category default --checks off");
        configuration.popConfiguration();  // nothing saved: nothing restored
        EXPECT_FALSE(configuration.checksAreEnabled("default"));
        // Brings the object back to the state in before, so the second round starts like the
        // first. The checks go to default, current since the change above, and extra is made
        // current again.
        configuration.configure("--checks on --category extra");
    }

    // An older saved configuration is what the next pop restores.
    configuration.pushConfiguration();
    configuration.configure("--category default --terminate on");
    tMemFaultInjection::failNth(1);
    configuration.pushConfiguration();
    tMemFaultInjection::reset();
    configuration.configure("--category default --break off");
    configuration.popConfiguration();
    // Had the failed push left an entry of its own, this pop would have used that one, and
    // terminate would still be on for default.
    EXPECT_EQ(before, inquireText(configuration));
}

// A long option text that creates many categories: whichever allocation fails,
// the table stays sorted, each category exists with all its options or not at
// all, and no option meant for it lands on another category.
TEST_F(AssertConfiguration, EveryAllocationOfALongOptionTextMayFail)
{
    std::string text = "--category default --loopinvariants off";
    // 7 and 24 share no factor, so the 24 names each occur once but out of order: c0, c7, c14,
    // c21, c4 and so on. New entries therefore have to go in between older ones. The bare
    // --terminate at the end of each piece means on, since another option or the end of the text
    // follows.
    for (int i = 0; i < 24; ++i) text += " --category c" + std::to_string((i * 7) % 24) + " --checks off --terminate";
    walkAllocationFailures(
        [] { return std::make_unique<tFreshConfiguration>(); },
        [&](tFreshConfiguration& c) { c.configure(text.c_str()); },
        [&](tFreshConfiguration& c, u64 failedAt) {
            SCOPED_TRACE(failedAt);
            const std::string after = inquireText(c);
            const auto names = categoriesOf(after);
            EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
            // With the names already sorted, duplicates would be neighbours, so this finds all of
            // them.
            EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
            for (const auto& name : names) {
                // Only the generated names begin with c. A category that exists must have both of
                // its options; one with only half of them fails here.
                if (name[0] == 'c') {
                    EXPECT_EQ(sectionWith(name, {{"--checks", false}, {"--terminate", true}}), sectionOf(after, name));
                }
            }
            // The built-in categories got only what was meant for them.
            for (const char* builtIn : {"statusFatal", "statusWarning", "warning"})
                EXPECT_EQ(sectionOf(kBuiltInText, builtIn), sectionOf(after, builtIn)) << builtIn;
            // Nothing at all is applied when the token array or the copy of the text cannot be had.
            EXPECT_EQ(sectionWith("default", {{"--loopinvariants", failedAt == 1 || failedAt == 2}}),
                      sectionOf(after, "default"));
            // Only the round without a failure must hold all 28 categories. In the others some may
            // be missing.
            if (failedAt == 0) {
                EXPECT_EQ(4u + 24u, names.size());
            }
            // The text reads back into a configuration of its own.
            tFreshConfiguration copy;
            copy.configure(after.c_str());
            // Even a partly filled table must report a text that reproduces it exactly.
            EXPECT_EQ(after, inquireText(copy));
        });
}

TEST_F(AssertConfiguration, EveryAllocationOfPushMayFail)
{
    const auto setUp = [] {
        auto c = std::make_unique<tFreshConfiguration>();
        c->configure("--category one --checks off --category two --break off");
        return c;
    };
    walkAllocationFailures(
        setUp, [](tFreshConfiguration& c) { c.pushConfiguration(); },
        [](tFreshConfiguration& c, u64 failedAt) {
            // Taken after the push, which must not have changed anything itself. If some
            // allocation failed there is no entry, and the pop has to leave the changed text
            // alone.
            const std::string before = inquireText(c);
            c.configure("--category default --preconditions off --category one --checks on");
            const std::string changed = inquireText(c);
            c.popConfiguration();
            EXPECT_EQ(failedAt == 0 ? before : changed, inquireText(c)) << failedAt;
        });
}

TEST_F(AssertConfiguration, EveryAllocationOfPopMayFail)
{
    const auto setUp = [] {
        auto c = std::make_unique<tFreshConfiguration>();
        // Leaves warning current at the push, while the change made after it leaves default
        // current. The check uses that difference at its end.
        c->configure("--category \"my cat\" --checks off --category one --break off --category warning");
        c->pushConfiguration();
        c->configure("--category one --break on --category default --terminate on");
        return c;
    };
    walkAllocationFailures(
        setUp, [](tFreshConfiguration& c) { c.popConfiguration(); },
        [](tFreshConfiguration& c, u64 failedAt) {
            SCOPED_TRACE(failedAt);
            // When the token array cannot be had the text is freed unapplied.
            const bool applied = failedAt != 1;
            // The setUp left both settings on, against the saved text, which has them off. So on
            // means the text was not applied, which may happen only when the first allocation
            // fails.
            EXPECT_EQ(!applied, c.breakOnViolationIsEnabled("one"));
            EXPECT_EQ(!applied, c.terminateOnViolationIsEnabled("default"));
            EXPECT_FALSE(c.checksAreEnabled("my cat"));
            // The name with a blank is read back whole, never by its first word.
            EXPECT_FALSE(exists(c, "my"));
            // The stack is empty, and the category current at the push is back.
            const std::string before = inquireText(c);
            c.popConfiguration();
            EXPECT_EQ(before, inquireText(c));
            // Must land on warning also in the round where the text was dropped, so the current
            // category is restored independently of the text.
            c.configure("--exceptions off");
            EXPECT_FALSE(c.exceptionsAreEnabled("warning"));
        });
}

TEST_F(AssertConfiguration, QueriesAndSwitchesNeverAllocate)
{
    configuration.configure("--category a --category b --category c");
    // Compares the count of allocations rather than the live blocks, so one that is freed again at
    // once is noticed too.
    const u64 before = tMemFaultInjection::allocationCount();
    bool any = false;
    for (int i = 0; i < 100; ++i) {
        for (const auto& s : kSettings) {
            any ^= (configuration.*s.query)("default");
            // The unknown name covers the path on which the lookup finds nothing.
            any ^= (configuration.*s.query)("nothing");
            (configuration.*s.disable)("b");
            (configuration.*s.enable)("b");
        }
    }
    EXPECT_EQ(before, tMemFaultInjection::allocationCount());
    (void)any;
}

TEST_F(AssertConfiguration, DestructionFreesNamesAndSavedTexts)
{
    const u64 live = tMemFaultInjection::liveBlocks();
    {
        tFreshConfiguration c;
        c.configure("--category one --category two --category \"three blank\"");
        // Two pushes without a pop leave two saved texts behind, which the destructor has to free
        // along with the names.
        c.pushConfiguration();
        c.pushConfiguration();
        c.configure("--category four");
        // Makes sure that the object does hold memory, as the comparison after the block would
        // otherwise show nothing.
        EXPECT_LT(live, tMemFaultInjection::liveBlocks());
    }
    EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
}

TEST_F(AssertConfiguration, StartUpConfigurationComesFromTheEnvironment)
{
    // Set before the object is built, because the constructor is what reads it. The fixture's own
    // member already exists at this point and therefore takes no part in this test.
    ASSERT_EQ(0, setenv("QZM_ASSERT_CONFIG", "--category \"from env\" --checks off --category default --break off", 1));
    {
        tFreshConfiguration c;
        EXPECT_FALSE(c.checksAreEnabled("from env"));
        EXPECT_FALSE(c.breakOnViolationIsEnabled("default"));
        // configure() applies it again; the current category is the one it named last.
        c.configure("--category \"from env\" --checks on --category warning");
        // Together with the line before, undoes both settings of the variable, so that the call
        // without arguments has something to apply again.
        c.enableBreakOnViolation("default");
        c.configure();
        EXPECT_FALSE(c.checksAreEnabled("from env"));
        EXPECT_FALSE(c.breakOnViolationIsEnabled("default"));
        // The call before it had left default current, the last name in the variable; the warning
        // named earlier must get nothing.
        c.configure("--terminate on");
        EXPECT_TRUE(c.terminateOnViolationIsEnabled("default"));
    }
    ASSERT_EQ(0, unsetenv("QZM_ASSERT_CONFIG"));
    // Built after the variable is gone, so from env must not appear. With nothing to apply,
    // configure() leaves the settings alone and checks stays off.
    tFreshConfiguration c;
    c.configure("--checks off");
    c.configure();
    EXPECT_FALSE(c.checksAreEnabled("default"));
    EXPECT_EQ(std::string::npos, inquireText(c).find("from env"));
}

TEST(AssertConfigurationInstance, IsOneObjectWithTheBuiltInCategories)
{
    tAssertConfiguration& instance = tAssertConfiguration::getInstance();
    char name[] = "assert/anything";
    // The name passed selects nothing: the same object comes back.
    EXPECT_EQ(&instance, &tAssertConfiguration::getInstance(name));
    // With the variable set, the instance may rightly differ from the built-in text, so the
    // comparison is made only without it.
    if (std::getenv("QZM_ASSERT_CONFIG") == nullptr) {
        EXPECT_EQ(kBuiltInText, inquireText(instance));
    }

    const std::string before = inquireText(instance);
    // The instance is shared by the whole process, so the change is enclosed in a push and a pop,
    // and the tests that follow find it as it was.
    instance.pushConfiguration();
    instance.configure("--category default --preconditions off");
    EXPECT_FALSE(instance.preconditionsAreEnabled("default"));
    instance.popConfiguration();
    EXPECT_TRUE(instance.preconditionsAreEnabled("default"));
    EXPECT_EQ(before, inquireText(instance));
}

}  // namespace

TEST_F(AssertConfiguration, ManyCategoriesInAnyOrderLandSortedWithTheirOwnSettings)
{
    // Thousands of names in a scrambled order, some named again later in the same
    // text and in a later call, each switching settings of its own; the table must
    // match a plain model of it: every name once, in byte order, with the last
    // value given to each of its settings.
    std::map<std::string, std::pair<bool, bool>> model;  // name -> checks, terminate
    // Checks on and terminate off are the values that all four built-in categories start with.
    for (const char* builtIn : {"default", "statusFatal", "statusWarning", "warning"}) model[builtIn] = {true, false};
    // Builds one long text and enters the same changes in the model. Within a call no key repeats,
    // because 4099 is prime and count is smaller. The two calls together name 5500 keys out of
    // 4099, so at least 1401 names come up in both.
    auto load = [&](unsigned first, unsigned count, unsigned stride) {
        std::string text;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned key = (first + i * stride) % 4099;  // 4099 is prime: a scramble
            const std::string name = "c" + std::to_string(key);
            // first shifts the pattern, so a repeated name gets a different value at times: a key
            // divisible by 3 is switched off by the first call and on by the second, where 1000
            // leaves a remainder of 1.
            const bool checks = (key + first) % 3 != 0;
            text += " --category " + name + " --checks " + (checks ? "on" : "off");
            auto found = model.find(name);
            // A new name starts with the defaults of a new category; a known one keeps what it
            // has, so its terminate stays on once it was set.
            if (found == model.end()) found = model.emplace(name, std::make_pair(true, false)).first;
            found->second.first = checks;
            if (i % 5 == 0) {
                text += " --terminate";
                found->second.second = true;
            }
        }
        configuration.configure(text.c_str());
    };
    load(0, 3000, 17);
    load(1000, 2500, 31);  // new names and names the table holds

    const std::string text = inquireText(configuration);
    const auto names = categoriesOf(text);
    // Must stop the test on a mismatch: the loop below advances an iterator of the model for each
    // name and would otherwise run past its end.
    ASSERT_EQ(model.size(), names.size());
    auto expected = model.begin();
    for (const std::string& name : names) {
        // The map orders its strings by unsigned bytes, as the table does, so c10 comes before c2
        // in both.
        ASSERT_EQ(expected->first, name);
        EXPECT_EQ(expected->second.first, configuration.checksAreEnabled(name.c_str())) << name;
        EXPECT_EQ(expected->second.second, configuration.terminateOnViolationIsEnabled(name.c_str())) << name;
        ++expected;
    }
    // Options without "--category" still go to the category named last.
    configuration.configure("--loopinvariants off");
    // Repeats the formula of the load for its last index, 2499: 1000 + 2499 * 31 is 78469, which
    // leaves 588, so the name is c588.
    const std::string last = "c" + std::to_string((1000 + 2499 * 31) % 4099);
    EXPECT_FALSE(configuration.loopInvariantsAreEnabled(last.c_str()));
}
