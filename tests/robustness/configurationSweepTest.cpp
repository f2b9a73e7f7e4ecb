// Both singletons, the trace engine and the assertion configuration, with a
// stack of saved configurations: whichever allocation fails while one of them
// applies a long option text, saves its configuration or restores one, the
// configurations saved before stay exactly as they were saved, the live one
// stays whole (its text reads back as itself), and nothing leaks.
#include <gtest/gtest.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tTrace.h>

#include "support/allocationSweep.h"
#include "support/traceCapture.h"

#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::failedWhile;

namespace {

// The configuration as inquire writes it, without the tracing overheads that
// applying a trace configuration measures anew.
std::string settingsText(nTALVEN100::tConfigurable& configurable)
{
    return talvenpTest::uncalibrated(talvenpTest::inquireText(configurable));
}

// Long option texts, one per level of the stack, that differ in every kind of
// setting: switches, widths, filter terms of each field.
const std::vector<std::string> kTraceLevels = {
    "--compver --threadid on --prefixwidth 33 --compname ==myComp --filename \"!=bar.cpp\" "
    "--filter \"&& verbosity>=10 || compver>1.0 && filename<zzz || compname==abc && linenumber!=7\" "
    "--linenumber <9000 --timestamp",
    "--off --prefixwidth 9 --filter \"compname==a && linenumber>2\" --timedelta --indent off --filepath on",
    "--on --compname off --verbosity --filter \"verbosity>=100 || filename==x.cpp && threadid!=0\" --truncation off",
    "--filepath off --prefixwidth 70 --filter \"threadid!=0 || compname!=robust && compver<2.0\" --linenumber ==12",
};

// The categories the assertion levels set; they are made once, so that no level
// creates one (a pop never removes a category).
constexpr int kCategories = 16;

std::string assertLevel(int level)
{
    const char* const switches[] = {"--terminate",      "--break",          "--hangonbreak",
                                    "--preconditions",  "--postconditions", "--classinvariants",
                                    "--loopinvariants", "--checks",         "--exceptions"};
    std::string text;
    for (int c = 0; c < kCategories; ++c) {
        text += " --category robust" + std::to_string(c);
        for (int s = 0; s < 9; ++s)
            text += std::string(" ") + switches[s] + ((c + s + level) % 3 == 0 ? " on" : " off");
    }
    return text + " --category robust" + std::to_string(level);
}

struct tSingleton {
    const char* name;
    tConfigurable& configurable;
    std::vector<std::string> levels;
    bool reached = false;  // whether a failure met it in some run
};

class ConfigurationStacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        talvenpTest::resetTraceEngine(&capture);
        assertConfiguration.configure(assertLevel(0).c_str());
        assertConfiguration.configure("--category default");
        for (tSingleton& s : singletons) start.push_back(settingsText(s.configurable));
        // The stacks' own storage grows once and then stays.
        build(4);
        restart();
    }
    void TearDown() override
    {
        for (const tSingleton& s : singletons) EXPECT_TRUE(s.reached) << s.name << " never met a failure";
        tMemFaultInjection::reset();
        talvenpTest::resetTraceEngine();
    }

    // Back to the state the test began with, with no saved configuration left.
    void restart()
    {
        for (std::size_t i = 0; i < singletons.size(); ++i) {
            for (int n = 0; n < 8; ++n) singletons[i].configurable.popConfiguration();
            singletons[i].configurable.configure(start[i].c_str());
        }
    }

    // Applies the first `levels` texts of each singleton, saving the
    // configuration before each next one; returns what inquire wrote after each.
    std::vector<std::vector<std::string>> build(std::size_t levels)
    {
        std::vector<std::vector<std::string>> texts(singletons.size());
        for (std::size_t level = 0; level < levels; ++level) {
            for (std::size_t i = 0; i < singletons.size(); ++i) {
                if (level > 0) singletons[i].configurable.pushConfiguration();
                singletons[i].configurable.configure(singletons[i].levels[level].c_str());
                texts[i].push_back(settingsText(singletons[i].configurable));
            }
        }
        return texts;
    }

    // The live configuration is whole: applied again, its text stays the same.
    void expectWhole(tConfigurable& configurable)
    {
        const std::string text = settingsText(configurable);
        configurable.configure(text.c_str());
        EXPECT_EQ(text, settingsText(configurable));
    }

    // Pops each expected text in turn, newest first; then one more pop changes nothing.
    void expectStack(tSingleton& s, const std::vector<std::string>& newestFirst)
    {
        for (const std::string& text : newestFirst) {
            s.configurable.popConfiguration();
            EXPECT_EQ(text, settingsText(s.configurable)) << s.name;
        }
        const std::string last = settingsText(s.configurable);
        s.configurable.popConfiguration();
        EXPECT_EQ(last, settingsText(s.configurable)) << s.name << ": the stack is empty";
    }

    talvenpTest::tTraceCapture capture;
    tAssertConfiguration& assertConfiguration = tAssertConfiguration::getInstance();
    std::vector<tSingleton> singletons = {
        {"trace", tTrace::getInstance(), kTraceLevels},
        {"assert", assertConfiguration, {assertLevel(0), assertLevel(1), assertLevel(2), assertLevel(3)}},
    };
    std::vector<std::string> start;
};

// Runs the operation on each singleton in turn, with the k-th allocation from
// the first one on failing; tells for each whether the failure met it.
// Each singleton is marked as reached once a failure met it.
template <class tOperation>
std::vector<bool> failing(std::vector<tSingleton>& singletons, std::uint64_t k, tOperation&& operation)
{
    std::vector<bool> failed;
    tMemFaultInjection::failNth(k);
    for (tSingleton& s : singletons) {
        failed.push_back(failedWhile([&] { operation(s); }));
        s.reached = s.reached || failed.back();
    }
    tMemFaultInjection::failNth(0);
    return failed;
}

TEST_F(ConfigurationStacks, AFailingLongTextLeavesTheSavedConfigurations)
{
    // The first level's text is the longest; applied again on top of the second.
    talvenpTest::sweep("configuring both singletons over two saved levels", [&](std::uint64_t k) {
        const auto texts = build(2);
        for (tSingleton& s : singletons) s.configurable.pushConfiguration();
        const auto failed =
            failing(singletons, k, [](tSingleton& s) { s.configurable.configure(s.levels[0].c_str()); });
        for (std::size_t i = 0; i < singletons.size(); ++i) {
            if (failed[i]) expectWhole(singletons[i].configurable);
            expectStack(singletons[i], {texts[i][1], texts[i][0]});
        }
        restart();
    });
}

TEST_F(ConfigurationStacks, AFailingPushSavesNothingAndKeepsTheOlderLevels)
{
    talvenpTest::sweep("saving both singletons over two saved levels", [&](std::uint64_t k) {
        const auto texts = build(3);
        const auto failed = failing(singletons, k, [](tSingleton& s) { s.configurable.pushConfiguration(); });
        for (std::size_t i = 0; i < singletons.size(); ++i) {
            EXPECT_EQ(texts[i][2], settingsText(singletons[i].configurable)) << "saving changes nothing live";
            if (failed[i])
                expectStack(singletons[i], {texts[i][1], texts[i][0]});
            else
                expectStack(singletons[i], {texts[i][2], texts[i][1], texts[i][0]});
        }
        restart();
    });
}

TEST_F(ConfigurationStacks, AFailingPopLeavesTheOlderLevels)
{
    talvenpTest::sweep("restoring both singletons over three saved levels", [&](std::uint64_t k) {
        const auto texts = build(4);
        const auto failed = failing(singletons, k, [](tSingleton& s) { s.configurable.popConfiguration(); });
        for (std::size_t i = 0; i < singletons.size(); ++i) {
            if (failed[i])
                expectWhole(singletons[i].configurable);
            else
                EXPECT_EQ(texts[i][2], settingsText(singletons[i].configurable)) << singletons[i].name;
            expectStack(singletons[i], {texts[i][1], texts[i][0]});
        }
        restart();
    });
}

}  // namespace
