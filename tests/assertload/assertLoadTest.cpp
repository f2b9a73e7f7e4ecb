/*
 * Checks that the process-wide assertion configuration already holds the settings of an
 * environment variable before a test configures anything. The variable must therefore be set
 * before the program starts. Both tests work on the one instance getInstance() returns, so the
 * second makes its changes between a push and a pop, and the first finds its expected values in
 * either order.
 */
#include <gtest/gtest.h>
#include <talvenp/tAssertConfiguration.h>

#include "support/inquire.h"

#include <cstdlib>
#include <string>

using namespace nTALVEN100;

namespace {

using talvenpTest::inquireText;

TEST(AssertConfigurationAtLoad, AppliedTheEnvironmentWhenTheLibraryWasLoaded)
{
    // Everything expected below comes from this variable's value, so without it the test stops
    // here.
    ASSERT_NE(nullptr, std::getenv("QZM_ASSERT_CONFIG"));
    tAssertConfiguration& configuration = tAssertConfiguration::getInstance();

    EXPECT_FALSE(configuration.preconditionsAreEnabled("default"));
    EXPECT_TRUE(configuration.postconditionsAreEnabled("default"));
    EXPECT_FALSE(configuration.exceptionsAreEnabled("at load"));
    EXPECT_TRUE(configuration.checksAreEnabled("at load"));
    EXPECT_FALSE(configuration.checksAreEnabled("loaded"));
    EXPECT_TRUE(configuration.breakOnViolationIsEnabled("loaded"));  // a trailing switch means on
    EXPECT_FALSE(configuration.breakOnViolationIsEnabled("warning"));

    // The whole text is compared, so an extra category or one changed switch fails too. Categories
    // come sorted by name, and a name with a space is quoted.
    EXPECT_EQ(
        " --category \"at load\" --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
        " --classinvariants on --loopinvariants on --checks on --exceptions off"
        " --category default --terminate off --break on --hangonbreak on --preconditions off --postconditions on"
        " --classinvariants on --loopinvariants on --checks on --exceptions on"
        " --category loaded --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
        " --classinvariants on --loopinvariants on --checks off --exceptions on"
        " --category statusFatal --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
        " --classinvariants on --loopinvariants on --checks on --exceptions off"
        " --category statusWarning --terminate off --break on --hangonbreak on --preconditions on --postconditions on"
        " --classinvariants on --loopinvariants on --checks on --exceptions off"
        " --category warning --terminate off --break off --hangonbreak on --preconditions on --postconditions on"
        " --classinvariants on --loopinvariants on --checks on --exceptions on",
        inquireText(configuration));
}

TEST(AssertConfigurationAtLoad, TheCategoryNamedLastStaysCurrent)
{
    tAssertConfiguration& configuration = tAssertConfiguration::getInstance();
    // The checks up to the pop are EXPECTs, which carry on after a failure; an ASSERT would return
    // early and leave the changes in the shared instance.
    configuration.pushConfiguration();
    // No category is named here, so the switch lands on the current one: "loaded" turns on while
    // "default" stays off.
    configuration.configure("--terminate on");
    EXPECT_TRUE(configuration.terminateOnViolationIsEnabled("loaded"));
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("default"));

    // configure() applies the variable again over later changes.
    configuration.configure("--category default --preconditions on");
    // Preconditions of "default" were just switched on; the call without arguments brings them
    // back to off.
    configuration.configure();
    EXPECT_FALSE(configuration.preconditionsAreEnabled("default"));
    configuration.popConfiguration();
    EXPECT_FALSE(configuration.terminateOnViolationIsEnabled("loaded"));
}

}  // namespace
