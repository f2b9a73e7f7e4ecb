// A build that removes every family (TALVEN_NO_CONTRACTS) keeps nothing of its
// sites: a function made of sites and a return compiles to as much machine
// code as the return alone, and no cache, facts or text of a site is left in
// the program. (The sizes are compared, not the bytes: a build for coverage
// counts each function in counters of its own.)
#define TALVEN_COMPONENT_NAME "removedCodeComp"
#define TALVEN_COMPONENT_VERSION 0x0120C007u
#define TALVEN_NO_CONTRACTS

#include <gtest/gtest.h>
#include <talvenp/contracts.h>

#include "support/elfSymbols.h"
#include "support/files.h"

#include <algorithm>
#include <cstdint>
#include <string>

// GCC would otherwise fold the two identical functions into one, or make one a
// jump to the other.
#if defined(__GNUC__) && !defined(__clang__)
#define TALVEN_TEST_NO_FOLD [[gnu::no_icf]]
#else
#define TALVEN_TEST_NO_FOLD
#endif

extern "C" {

// Every family, with a literal category and with a computed one, on a
// condition whose text is found nowhere else in the program.
TALVEN_TEST_NO_FOLD [[gnu::noinline, gnu::used]] unsigned talvenpTestEverySiteRemoved(unsigned value,
                                                                                      const char* category)
{
    TALVEN_REQUIRE("default", value != 0x5eed1);
    TALVEN_ENSURE("default", value != 0x5eed2);
    TALVEN_CLASS_INVARIANT("default", value != 0x5eed3);
    TALVEN_LOOP_INVARIANT("default", value != 0x5eed4);
    TALVEN_CHECK("default", value != 0x5eed5);
    TALVEN_EXCEPTION_CHECK("default", value != 0x5eed6);
    TALVEN_CHECK(category, value != 0x5eed7);
    return value + 1u;
}

TALVEN_TEST_NO_FOLD [[gnu::noinline, gnu::used]] unsigned talvenpTestWithoutSites(unsigned value, const char*)
{
    return value + 1u;
}
}

namespace {

TEST(SiteRemovedCode, SitesOfRemovedFamiliesLeaveNoCodeNoDataAndNoText)
{
    EXPECT_EQ(8u, talvenpTestEverySiteRemoved(7, "default"));
    EXPECT_EQ(8u, talvenpTestWithoutSites(7, "default"));

    std::uint64_t withSites = 0;
    std::uint64_t without = 0;
    std::string ofItsSites;
    for (const talvenpTest::tElfSymbol& symbol : talvenpTest::elfSymbols("/proc/self/exe")) {
        if (symbol.name == "talvenpTestEverySiteRemoved")
            withSites = symbol.size;
        else if (symbol.name == "talvenpTestWithoutSites")
            without = symbol.size;
        else if (symbol.name.find("talvenpTestEverySiteRemoved") != std::string::npos &&
                 symbol.name.find("checkSite") != std::string::npos)
            ofItsSites += symbol.name + "\n";  // a site's cache or facts, named by its lambda
    }
    ASSERT_NE(0u, withSites) << "the program's symbol table lists the function";
    EXPECT_EQ(without, withSites);
    EXPECT_EQ("", ofItsSites);

    // A kept site would hold the text of its condition as its message. The
    // text looked for is written backwards here, so that the test itself does
    // not hold it.
    std::string condition = "1deex5 =! eulav";
    std::reverse(condition.begin(), condition.end());
    const std::string program = talvenpTest::readFile("/proc/self/exe");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(std::string::npos, program.find(condition));
}

}  // namespace
