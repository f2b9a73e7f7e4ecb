// The ready-made check sites and trace sites: they name the component, line and
// file themselves and evaluate a condition only while its family is enabled.
#define TALVEN_COMPONENT_NAME "siteComp"
// The final phase and the build number 9 come out as "f9", so the prefixes expected below read
// "siteComp--2.3.1f9" once "--compver on" is set. The name tSSVersion is looked up where a macro
// is used, which relies on the using directive below.
#define TALVEN_COMPONENT_VERSION tSSVersion(2, 3, 1, tSSVersion::kPhaseFinal, 9)

#include <gtest/gtest.h>
#include <talvenp/contracts.h>
#include <talvenp/tStatus2.h>
#include <talvenp/textUtilities.h>
#include <talvenp/traceMacros.h>

#include "support/checksSupport.h"

#include <string>
#include <type_traits>

using namespace nTALVEN100;

namespace {

class SiteMacros : public talvenpTest::tClientBufferTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls only this override, so the base fixture's preparation has to be called
        // by hand, and before the configuration is touched.
        tClientBufferTest::SetUp();
        // Violations in "lenient" are written and the program goes on.
        assertions.configure("--category lenient --break off");
    }

public:
    // Counts the evaluations of a condition.
    bool holds(bool value)
    {
        // Must stay public: SITE_CASE calls it through a SiteMacros&, and a test class derived
        // from the fixture has no protected access through a reference to its base.
        ++evaluations;
        return value;
    }
    int evaluations = 0;
};

// Each check-site macro with the option of its family.
#define SITE_CASE(macro, option)                                                    \
    {                                                                               \
        option, [](SiteMacros& t, bool value) { macro("lenient", t.holds(value)); } \
    }

struct tSiteCase {
    const char* option;
    // A plain function pointer, to which only a lambda without captures converts. Hence the
    // fixture and the condition's value come in as parameters.
    void (*site)(SiteMacros&, bool);
};

TEST_F(SiteMacros, ConditionIsEvaluatedOnlyWhileTheFamilyIsEnabled)
{
    const tSiteCase cases[] = {
        SITE_CASE(TALVEN_REQUIRE, "--preconditions"),
        SITE_CASE(TALVEN_ENSURE, "--postconditions"),
        SITE_CASE(TALVEN_CLASS_INVARIANT, "--classinvariants"),
        SITE_CASE(TALVEN_LOOP_INVARIANT, "--loopinvariants"),
        SITE_CASE(TALVEN_CHECK, "--checks"),
        SITE_CASE(TALVEN_EXCEPTION_CHECK, "--exceptions"),
    };
    for (const tSiteCase& c : cases) {
        SCOPED_TRACE(c.option);
        clear();
        // The count runs on within a round: 1 after the condition that holds, 2 after the violated
        // one, and still 2 once the family is off.
        evaluations = 0;
        c.site(*this, true);
        EXPECT_EQ(1, evaluations);
        EXPECT_EQ("", text());

        // A violation writes the condition's text.
        c.site(*this, false);
        EXPECT_EQ(2, evaluations);
        // Fatal on purpose: with no line written, lines()[0] below would read past the end of an
        // empty vector.
        ASSERT_EQ(1u, lines().size());
        const std::string line = lines()[0];
        // The text is the source of the macro's argument, so it shows "t.holds(value)" and not the
        // value false.
        EXPECT_NE(std::string::npos, line.find("] ASSERTION FAILED (lenient): t.holds(value)")) << line;

        // Disabled: the condition's side effect never happens, nothing is written.
        assertions.configure((std::string("--category lenient ") + c.option + " off").c_str());
        // Drops the violation line written above; otherwise the empty text expected below would
        // prove nothing.
        clear();
        c.site(*this, false);
        EXPECT_EQ(2, evaluations);
        EXPECT_EQ("", text());
        assertions.configure((std::string("--category lenient ") + c.option + " on").c_str());
    }
}

TEST_F(SiteMacros, ViolationNamesTheComponentTheLineAndTheFile)
{
    trace.configure("--compver on");
    // With 0 here both halves of the condition are false, so the check is violated.
    const int count = 0;
    // The check must stay on the very next line; anything put between the two makes the expected
    // number wrong.
    const unsigned int line = __LINE__ + 1;
    TALVEN_CHECK("lenient", std::is_same_v<int, long> || count > 0);
    const std::string expected = "[siteComp--2.3.1f9--" + std::to_string(line) + "--siteMacrosTest.cpp";
    ASSERT_EQ(1u, lines().size());
    // Position 0, not merely found: the line has to begin with component, version, line and file
    // in this order.
    EXPECT_EQ(0u, lines()[0].find(expected)) << lines()[0];
    // A condition with commas is its whole text.
    EXPECT_NE(std::string::npos,
              lines()[0].find("] ASSERTION FAILED (lenient): std::is_same_v<int, long> || count > 0"));
}

// What a violated site writes is what the library's own calls write for the
// same category, component, line, file and condition: from a site whose answer
// is asked anew, from one that answers from what it kept, and from one whose
// category is text handed to it at run time.
TEST_F(SiteMacros, ViolationWritesWhatTheLibrarysCallsWrite)
{
    trace.configure("--compver on");
    // Clears the buffer before writing, so a caller must have copied the site's own output first.
    // The condition is passed as text and is not evaluated here.
    auto direct = [this](const char* category, unsigned int at) {
        clear();
        const tSSVersion version(2, 3, 1, tSSVersion::kPhaseFinal, 9);
        notificationAction(category, "siteComp", version, at, __FILE__, "holds(false)");
        continuationAction(category, "siteComp", version, at, __FILE__);
        return text();
    };
    // Both passes run the same macro on the same source line. Writing it out twice would make two
    // sites, and neither would be reached a second time.
    for (const char* call : {"asked anew", "from what it kept"}) {
        clear();
        const unsigned int line = __LINE__ + 1;
        TALVEN_EXCEPTION_CHECK("lenient", holds(false));
        const std::string written = text();
        const std::string expected = direct("lenient", line);
        EXPECT_NE(std::string::npos, expected.find("ASSERTION FAILED (lenient): holds(false)")) << expected;
        EXPECT_EQ(expected, written) << call;
    }
    char category[] = "lenient";
    const char* name = category;
    clear();
    const unsigned int line = __LINE__ + 1;
    TALVEN_CLASS_INVARIANT(name, holds(false));
    const std::string written = text();
    EXPECT_EQ(direct("lenient", line), written);
    // Two passes of the loop and one run-time category make 3; the calls through direct add
    // nothing.
    EXPECT_EQ(3, evaluations);
}

TEST_F(SiteMacros, UnconfiguredCategoryEvaluatesNothing)
{
    TALVEN_REQUIRE("unconfigured", holds(false));
    EXPECT_EQ(0, evaluations);
    EXPECT_EQ("", text());
}

TEST_F(SiteMacros, CategoryExpressionIsEvaluatedOnce)
{
    int categories = 0;
    auto category = [&] {
        ++categories;
        return "lenient";
    };
    // The condition is violated so that the site goes through its whole reaction, where
    // evaluation, notification and continuation each need the category.
    TALVEN_ENSURE(category(), holds(false));
    EXPECT_EQ(1, categories);
    EXPECT_EQ(1, evaluations);
}

// ---------------------------------------------------------------------------
// Trace sites.

TEST_F(SiteMacros, TraceLineAndPrefixNameTheSite)
{
    trace.configure("--compver on");
    // Both the trace line and the prefix after it are checked against this number, as line and
    // line + 1, so the three lines must stay adjacent.
    const unsigned int line = __LINE__ + 1;
    TALVEN_TRACE_LINE(100, "rate=", 42, " ok=", true);
    TALVEN_TRACE_PREFIX(100).put("mask=").put(255u, 16).endl();
    TALVEN_TRACE_LINE(10, "filtered");
    TALVEN_TRACE_LINE(100);
    const std::string prefix = "[siteComp--2.3.1f9--";
    // Four sites, three lines: the one with verbosity 10 is filtered out, and the one without
    // arguments still writes its prefix.
    ASSERT_EQ(3u, lines().size());
    EXPECT_EQ(0u, lines()[0].find(prefix + std::to_string(line) + "--siteMacrosTest.cpp"));
    EXPECT_NE(std::string::npos, lines()[0].find("] rate=42 ok=true(1)"));
    EXPECT_EQ(0u, lines()[1].find(prefix + std::to_string(line + 1) + "--"));
    EXPECT_NE(std::string::npos, lines()[1].find("] mask=0xFF"));
    // The first "] " is also the end of the line, so nothing follows the prefix.
    EXPECT_EQ(lines()[2].size(), lines()[2].find("] ") + 2);
}

struct tPump {
    void start(i32& status)
    {
        TALVEN_TRACE_SCOPE_OF(100, "tPump::start", this, &status);
        TALVEN_TRACE_LINE(100, "inside");
        // Set after the scope was opened. The tracer holds the address and reads it again on
        // leaving, so the entry shows 0 and the exit -5.
        status = -5;
    }
    void stop(tStatus2& status)
    {
        // A null object leaves "this=" out of the entry line, as the expected text shows.
        TALVEN_TRACE_SCOPE_OF(100, "tPump::stop", nullptr, &status);
        status.setCode(3, "siteComp", __FILE__, __LINE__);
    }
    void idle()
    {
        TALVEN_TRACE_SCOPE(100, nullptr);
        // Destroyed before the unnamed scope, being declared after it, so its closing line comes
        // first and is indented by one level.
        TALVEN_TRACE_SCOPE_OF(100, "inner", nullptr, nullptr);
    }
};

TEST_F(SiteMacros, ScopeTracersShowObjectAndStatus)
{
    // Without the prefix, whole lines can be compared, with no line numbers in the expected text.
    trace.configure("--prefixwidth 0");
    tPump pump;
    char address[24];
    // A 64-bit address has at most 16 hexadecimal digits, which leaves room in the 24 characters
    // for a base prefix and the terminator.
    xitoa(address, static_cast<u64>(reinterpret_cast<std::uintptr_t>(&pump)), 16);
    i32 code = 0;
    pump.start(code);
    tStatus2 status;
    pump.stop(status);
    pump.idle();
    EXPECT_EQ((std::vector<std::string>{
                  "tPump::start; this=" + std::string(address) + "; tStatus=0 {",
                  "  inside",
                  "} tStatus=-5; tPump::start",
                  "tPump::stop; tStatus2 code=0 {",
                  "} tStatus2 code=3; tPump::stop",
                  "{",
                  "  inner; {",
                  "  } inner",
                  "} ",
              }),
              lines());
    // Back at 0 only if each scope opened above was also closed; a leftover level would indent
    // later output.
    EXPECT_EQ(0, trace.getNestingLevel());
}

}  // namespace
