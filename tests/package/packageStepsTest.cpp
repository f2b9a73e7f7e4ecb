// The module's package steps, driven in-process through its entry point: the
// program's own module was attached when it started, and every test leaves it
// attached again.
#include <gtest/gtest.h>
#include <qzorb/version.h>
#include <qzpal/memory.h>
#include <qzpal/sync.h>
#include <qzpal/version.h>
#include <talvenp/iStatus2Description.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2Heap.h>

#include "package/modulePackage.h"
#include "support/allocationSweep.h"
#include "support/traceCapture.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

tStatus2Heap* libraryHeap()
{
    i32 status = 0;
    return tStatus2Heap::getHeap(status);
}

// getline drops the newlines, and a last line without one looks like one that had it, so checks
// that care search the raw text.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The package steps that the module reported to the event log, in order.
std::vector<int> reportedSteps(const std::string& output)
{
    // regex_match needs the whole line to fit, so other lines are skipped and the digits after the
    // words package step are collected. A detach gives 3, 1.
    std::vector<int> steps;
    const std::regex report(R"(^\[ssMain\] talvenp\.dll: package step ([0-9]+) .*)");
    for (const std::string& line : linesOf(output)) {
        std::smatch match;
        if (std::regex_match(line, match, report)) steps.push_back(std::stoi(match[1]));
    }
    return steps;
}

const char kRefusalLocation[] = ".\\source\\package\\windows\\tmplW32:80 - ";

// The module's file name as the loader knows it: this program where it links
// the library's objects, the shared library where it links that.
std::string moduleFileName()
{
    // dladdr returns 0 on failure. The address of modulePackageStep leads to the file that holds
    // the module's code, which need not be the test program; the invocation name serves where the
    // loader gives no name.
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&nTALVEN100::modulePackageStep), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return program_invocation_name;
    return info.dli_fname;
}

std::string refusalMessage(i32 status)
{
    return std::string("DllMain(DLL_PROCESS_ATTACH) of ") + moduleFileName() + " failed with status " +
           std::to_string(status) + "\n";
}

class ModulePackage : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The faults and version overrides go first, as the attach below would otherwise meet
        // them. A module without a heap, or with a heap that has no free blocks, is then detached
        // and attached again. The detach is needed because a load step keeps a heap it finds.
        tMemFaultInjection::reset();
        tSyncFaultInjection::reset();
        palSetReportedVersionForTesting(tSSVersion(), tSSVersion());
        nQZORB100::orbSetReportedVersionForTesting(tSSVersion(), tSSVersion());
        talvenpTest::tDebugOutputCapture quiet;
        if (libraryHeap() == nullptr || libraryHeap()->getFreeBlocks() == 0) {
            moduleEntryPoint(kReasonProcessDetach);
            moduleEntryPoint(kReasonProcessAttach);
        }
    }
};

TEST_F(ModulePackage, DetachReportsStopThenUnloadAndDestroysTheHeap)
{
    ASSERT_NE(nullptr, libraryHeap());
    talvenpTest::tDebugOutputCapture output;
    EXPECT_TRUE(moduleEntryPoint(kReasonProcessDetach));
    EXPECT_EQ(nullptr, libraryHeap());
    // The detach runs against the order of the attach: stop (3) comes before unload (1), as start
    // (2) came after load (0).
    EXPECT_EQ((std::vector<int>{3, 1}), reportedSteps(output.text));
    EXPECT_EQ(2u, linesOf(output.text).size()) << output.text;
    // The flags are not cleared by the detach.
    EXPECT_TRUE(getModuleState().loaded);
    // So loaded and started do not tell whether the module is attached now; the tests ask for the
    // heap instead.
    EXPECT_TRUE(getModuleState().started);
}

TEST_F(ModulePackage, AttachReportsLoadThenStartAndCreatesTheHeap)
{
    // Detached before the capture begins, so that the output holds the reports of the attach
    // alone.
    moduleEntryPoint(kReasonProcessDetach);
    talvenpTest::tDebugOutputCapture output;
    EXPECT_TRUE(moduleEntryPoint(kReasonProcessAttach));

    tStatus2Heap* heap = libraryHeap();
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(16384u, heap->getHeapSize());
    EXPECT_EQ(2048u, heap->getFreeBlocks());
    EXPECT_EQ(0u, heap->getAllocations());
    EXPECT_TRUE(getModuleState().loaded);
    EXPECT_TRUE(getModuleState().started);

    // Two reports and nothing else: the dependencies' versions fit.
    char stepFunction[32];
    // The reports end with the address of the step function, so it is formatted here in the same
    // way. A 64-bit address needs 0x, up to 16 digits and the terminator, 19 of the 32 bytes.
    std::snprintf(stepFunction, sizeof stepFunction, "%p", reinterpret_cast<const void*>(&modulePackageStep));
    const std::vector<std::string> lines = linesOf(output.text);
    ASSERT_EQ(2u, lines.size()) << output.text;
    EXPECT_EQ(std::string("[ssMain] talvenp.dll: package step 0 (load), ") + getBuildIdentification() +
                  ", step function " + stepFunction,
              lines[0]);
    EXPECT_EQ(std::string("[ssMain] talvenp.dll: package step 2 (start), ") + getBuildIdentification() +
                  ", step function " + stepFunction,
              lines[1]);
}

TEST_F(ModulePackage, BuildIdentificationGivesVersionBuildTimeAndConfiguration)
{
    // The fields are checked one by one, so month 13 or hour 24 fails, but day 31 passes in each
    // month.
    const std::regex form(R"(1\.8\.0f0 [0-9]{4}/(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01]) )"
                          R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] )"
                          R"(talvenp/linux/(x86_64|aarch64|x86|s390x)/(gcc|clang)/(release|debug))");
    EXPECT_TRUE(std::regex_match(getBuildIdentification(), form)) << getBuildIdentification();
}

TEST_F(ModulePackage, ThreadEventsAndTheQuietStepsChangeNothing)
{
    tStatus2Heap* heap = libraryHeap();
    ASSERT_NE(nullptr, heap);
    talvenpTest::tDebugOutputCapture output;
    EXPECT_TRUE(moduleEntryPoint(kReasonThreadAttach));
    EXPECT_TRUE(moduleEntryPoint(kReasonThreadDetach));
    // Called directly, the steps print nothing, although an attach or detach reports the same
    // numbers. Step 1, the unload, is not in the list, since the heap has to stay for the check
    // below.
    for (u32 step : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(0, modulePackageStep(step)) << step;
    // A second load step finds the heap made and keeps it.
    EXPECT_EQ(heap, libraryHeap());
    EXPECT_EQ("", output.text);
}

struct tRefusalCase {
    const char* name;
    void (*inject)();
    i32 status;
};

TEST_F(ModulePackage, AttachWithoutItsHeapIsLoggedAndRefused)
{
    const tRefusalCase cases[] = {
        {"heap lock cannot be opened", [] { tSyncFaultInjection::failNth(1); }, kPalStatusSyncFailed},
        {"heap object cannot be allocated", [] { tMemFaultInjection::failNth(1); }, kStatusOutOfMemory},
    };
    for (const tRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The detach comes before the counter, whose zero point is then a module without a heap: a
        // delta of 0 shows that the refused attach gave back what it took.
        moduleEntryPoint(kReasonProcessDetach);
        const talvenpTest::tLiveBlockCounter blocks;
        talvenpTest::tDebugOutputCapture output;
        // Armed last, so that the failure falls on the attach and is not used up by the detach
        // above.
        c.inject();
        EXPECT_FALSE(moduleEntryPoint(kReasonProcessAttach));
        tMemFaultInjection::reset();
        tSyncFaultInjection::reset();

        EXPECT_EQ(nullptr, libraryHeap());
        EXPECT_EQ(0, blocks.delta());
        // The detach left both flags set, so the refused attach has to clear them itself.
        EXPECT_FALSE(getModuleState().loaded);
        EXPECT_FALSE(getModuleState().started);
        const std::vector<std::string> lines = linesOf(output.text);
        ASSERT_EQ(2u, lines.size()) << output.text;
        EXPECT_EQ((std::vector<int>{0}), reportedSteps(output.text));
        EXPECT_EQ(std::string("[ssUser] ") + kRefusalLocation + "(level 10) " + refusalMessage(c.status),
                  lines[1] + "\n");

        // Without the heap, status records and descriptions get no memory.
        i32 status = 0;
        EXPECT_EQ(nullptr, iStatus2Description::operator new(16, kMemFlagsDefault, &status));
        EXPECT_EQ(kStatusOutOfMemory, status);

        // What was refused is not undone at detach.
        output.text.clear();
        EXPECT_TRUE(moduleEntryPoint(kReasonProcessDetach));
        EXPECT_EQ("", output.text);

        // A refusal is not final: with the faults reset the next attach succeeds, which also gives
        // the next case an attached module to detach.
        EXPECT_TRUE(moduleEntryPoint(kReasonProcessAttach));
        EXPECT_NE(nullptr, libraryHeap());
    }
}

TEST_F(ModulePackage, EveryAllocationOfTheAttachCanFailWithoutLeaking)
{
    // The argument is the number of the allocation that fails, counted from 1. Numbers 1 to 3 hit
    // the attach; run 4 meets no failure, so the sweep returns 3.
    const u64 sites = talvenpTest::sweepAllocationFailures([](u64 failing) {
        SCOPED_TRACE(failing);
        moduleEntryPoint(kReasonProcessDetach);
        const talvenpTest::tLiveBlockCounter blocks;
        talvenpTest::tDebugOutputCapture output;
        const bool accepted = moduleEntryPoint(kReasonProcessAttach);
        tStatus2Heap* heap = libraryHeap();
        if (failing == 2) {
            // The heap's memory area: the load goes on with an empty heap.
            EXPECT_TRUE(accepted);
            ASSERT_NE(nullptr, heap);
            EXPECT_EQ(0u, heap->getFreeBlocks());
            i32 status = 0;
            EXPECT_EQ(nullptr, heap->allocateMemoryBlock(8, status));
            EXPECT_EQ(kStatusOutOfMemory, status);
        } else if (failing <= 3) {
            // The heap object itself, or its lock.
            EXPECT_FALSE(accepted);
            EXPECT_EQ(nullptr, heap);
            EXPECT_NE(std::string::npos, output.text.find("DllMain(DLL_PROCESS_ATTACH) of ")) << output.text;
        } else {
            // No allocation failed.
            EXPECT_TRUE(accepted);
            ASSERT_NE(nullptr, heap);
            EXPECT_EQ(2048u, heap->getFreeBlocks());
        }
        // Detached after an accepted and a refused attach alike, before the blocks are compared
        // with the start of the run. The last run therefore ends without a heap, which TearDown
        // makes again.
        moduleEntryPoint(kReasonProcessDetach);
        EXPECT_EQ(0, blocks.delta());
    });
    EXPECT_EQ(3u, sites);
}

// Versions are packed numbers: 0x0180400C prints as 1.8.0a12, from 01, 8, 0, 4 for the letter a
// and 00C for 12. C in place of the 4 gives f, so 0x0220C001 is 2.2.0f1. A pair is the range that
// a dependency supports.
struct tDependencyCase {
    const char* name;
    u32 layerCurrent, layerOldest;      // 0, 0: the layer's own versions
    u32 brokerCurrent, brokerOldest;    // 0, 0: the broker's own versions
    std::vector<std::string> messages;  // what the module prints of its own
};

TEST_F(ModulePackage, DependencyVersionMismatchesArePrintedAndTheLoadGoesOn)
{
    const std::string layerTooOld =
        "[talvenp] version check against dependency 'QZ-PAL' failed with status = -50252. This component desires "
        "the range 1.8.0a13 - 2.2.0f0 however the installed QZ-PAL supports the range 1.0.0a0 - 1.8.0a12";
    const std::string layerTooNew =
        "[talvenp] version check against dependency 'QZ-PAL' failed with status = -50253. This component desires "
        "the range 1.8.0a13 - 2.2.0f0 however the installed QZ-PAL supports the range 2.2.0f1 - 3.0.0f0";
    const std::string brokerTooOld = "[talvenp] version check against dependency 'qzorb' failed with status = -50252";
    // The two ranges have to overlap, ends included. A layer whose current version is 1.8.0a13
    // just reaches the oldest version asked for, and one build less gives -50252. An oldest
    // version of 2.2.0f0 still fits, while 2.2.0f1 gives -50253.
    const tDependencyCase cases[] = {
        {"layer at the oldest version asked for", 0x0180400D, 0x01004000, 0, 0, {}},
        {"layer serving the newest version asked for", 0x0300C000, 0x0220C000, 0, 0, {}},
        {"layer one build older", 0x0180400C, 0x01004000, 0, 0, {layerTooOld}},
        {"layer serving only newer versions", 0x0300C000, 0x0220C001, 0, 0, {layerTooNew}},
        {"broker too old", 0, 0, 0x00F0C000, 0x00104000, {brokerTooOld}},
        {"both too old, both reported", 0x0180400C, 0x01004000, 0x00F0C000, 0x00104000, {layerTooOld, brokerTooOld}},
    };
    for (const tDependencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the attach, which compares the versions. Both are set in each case, so a pair
        // of zeros also removes the override of the case before.
        palSetReportedVersionForTesting(tSSVersion(c.layerCurrent), tSSVersion(c.layerOldest));
        nQZORB100::orbSetReportedVersionForTesting(tSSVersion(c.brokerCurrent), tSSVersion(c.brokerOldest));
        moduleEntryPoint(kReasonProcessDetach);
        talvenpTest::tDebugOutputCapture output;
        EXPECT_TRUE(moduleEntryPoint(kReasonProcessAttach));
        ASSERT_NE(nullptr, libraryHeap());
        EXPECT_EQ(2048u, libraryHeap()->getFreeBlocks());
        EXPECT_TRUE(getModuleState().started);

        std::vector<std::string> printed;
        for (const std::string& line : linesOf(output.text))
            if (line.rfind("[talvenp]", 0) == 0) printed.push_back(line);
        // Compared whole and in order: the layer's message comes before the broker's, and the
        // broker's line gives no version range.
        EXPECT_EQ(c.messages, printed) << output.text;
        for (const std::string& message : c.messages)
            EXPECT_NE(std::string::npos, output.text.find(message + "\n")) << message;
        EXPECT_EQ((std::vector<int>{0, 2}), reportedSteps(output.text));
    }
}

}  // namespace
