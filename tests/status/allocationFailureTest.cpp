// Every allocation of building, rendering, cloning, comparing, writing and
// reading a description fails in turn: each is survived, reported as -50352,
// and leaks nothing, neither platform memory nor status-description heap blocks.
#include <gtest/gtest.h>
#include <qzorb/qzorb.h>

#include "descriptionFixtures.h"
#include "status/tReportItem.h"
#include "support/allocationSweep.h"

#include <memory>
#include <vector>

using namespace talvenpTest;
using nQZORB100::tMemoryObjectReader;
using nQZORB100::tMemoryObjectWriter;

namespace {

// Takes the description through adding, inserting, replacing and removing, so that a sweep over it
// reaches the allocations of each kind of edit. The six inserts at index 1 push each other back,
// giving usage types 1, 15, 14, 13, 12, 11, 10, 2, 3 and the newline; the replace turns 14 into 20
// and the remove drops 15, which leaves nine items. The one status runs through every step, so the
// first failure is the code the caller finds at the end.
void build(tStatus2Description& description, tStatus2& status)
{
    tVector<i32> ids;
    ids.push_back(3);
    ids.push_back(4);
    description.addHeader(1, status);
    description.addReportItem(2, tStringProxyReportable(ids, "talvenpTest::tCountingConverter", status), status);
    description.addReportItem(3, tStringProxyReportable(7, "", status), status);
    description.addNewline(status);
    for (i32 n = 0; n < 6; ++n) description.insertReportItemAtIndex(1, 10 + n, tNumberReportable(n), status);
    description.replaceReportItemAtIndex(2, 20, tNumberReportable(20), status);
    description.removeReportItemAtIndex(1, status);
}

// Runs the scenario with every allocation failing in turn after the setup, and
// checks each run: success without an injected failure, -50352 with one, and
// (by the shared sweep) no block left behind.
template <class tSetup, class tScenario>
void sweep(tSetup&& setup, tScenario&& scenario)
{
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The qualified name matters: an unqualified call here would find this template instead of the
    // shared sweep.
    talvenpTest::sweep(name, [&](std::uint64_t k) {
        // The setup runs before the fault is armed, so its allocations are neither counted nor
        // failed; failNth(0) disarms the fault again before the checks.
        auto state = setup();
        tMemFaultInjection::failNth(k);
        const i32 code = scenario(state);
        tMemFaultInjection::failNth(0);
        // A k beyond the scenario's last allocation injects nothing, and that run has to succeed.
        if (tMemFaultInjection::injectedFailures() > 0)
            EXPECT_EQ(kStatusOutOfMemory, code) << "allocation " << k;
        else
            EXPECT_EQ(0, code) << "allocation " << k;
    });
}

// Holds a finished description for the scenarios that start from one. The status has to be
// declared first, because the description's initializer already uses it and members are
// initialized in declaration order.
struct tBuilt {
    tStatus2 status;
    tStatus2Description description{status};
    tBuilt() { build(description, status); }
};

}  // namespace

TEST(DescriptionAllocationFailures, Building)
{
    // There is no state to prepare: the constructor is part of the scenario, so the allocation of
    // the description's implementation fails in its turn too.
    sweep([] { return 0; },
          [](int) {
              tStatus2 status;
              tStatus2Description description(status);
              build(description, status);
              return status.getCode();
          });
}

TEST(DescriptionAllocationFailures, Rendering)
{
    tMarkerTranslatorWithEmpty translator;
    sweep([] { return std::make_unique<tBuilt>(); },
          [&](std::unique_ptr<tBuilt>& built) {
              tStatus2 status;
              tWideString report;
              built->description.generateReport(translator, report, status);
              return status.getCode();
          });
}

TEST(DescriptionAllocationFailures, CloningAndComparing)
{
    sweep([] { return std::make_unique<tBuilt>(); },
          [](std::unique_ptr<tBuilt>& built) {
              i32 code = 0;
              // clone gives either a complete, equal copy with code 0 or null with an error; the
              // separate deleteCode keeps the deletion from changing the code the sweep checks.
              nQZORB100::iCloneable* copy = built->description.clone(code);
              if (copy != nullptr) {
                  const auto* cloned = checkedCast<tStatus2Description>(copy, code);
                  EXPECT_TRUE(cloned != nullptr && *cloned == built->description);
                  i32 deleteCode = 0;
                  deleteThroughClass(copy, deleteCode);
              }
              EXPECT_EQ(code == 0, copy != nullptr);
              return code;
          });
}

// An item cloned through its class (as the broker clones any object) is a copy
// with its own clone of the reportable; an allocation that fails gives no item.
TEST(DescriptionAllocationFailures, CloningAReportItem)
{
    sweep(
        [] {
            tStatus2 status;
            return std::make_unique<tReportItem>(5, tNumberReportable(42), status);
        },
        [](std::unique_ptr<tReportItem>& item) {
            i32 code = 0;
            nQZORB100::iCloneable* copy = item->clone(code);
            EXPECT_EQ(code == 0, copy != nullptr);
            if (copy != nullptr) {
                const auto* cloned = checkedCast<tReportItem>(copy, code);
                const iVariantReportable* reportable = cloned != nullptr ? cloned->getReportable() : nullptr;
                EXPECT_EQ(5, cloned != nullptr ? cloned->getUsageType() : 0);
                // A different address with an equivalent value shows that the reportable was
                // cloned and not shared.
                EXPECT_TRUE(reportable != nullptr && reportable != item->getReportable());
                tStatus2 compared;
                EXPECT_TRUE(reportable != nullptr && reportable->isEquivalent(*item->getReportable(), compared) == 1u);
                i32 deleteCode = 0;
                deleteThroughClass(copy, deleteCode);
            }
            return code;
        });
}

TEST(DescriptionAllocationFailures, Writing)
{
    sweep([] { return std::make_unique<tBuilt>(); },
          [](std::unique_ptr<tBuilt>& built) {
              tMemoryObjectWriter writer;
              i32 code = 0;
              built->description.writeExternal(writer, code);
              return code;
          });
}

TEST(DescriptionAllocationFailures, Reading)
{
    std::vector<nQZORB100::tByte> bytes;
    {
        // The bytes are made once, with no fault armed, and the builder is gone before the sweep
        // starts.
        tBuilt built;
        tMemoryObjectWriter writer;
        i32 code = 0;
        built.description.writeExternal(writer, code);
        ASSERT_EQ(0, code);
        bytes.assign(writer.getData(), writer.getData() + writer.getSize());
    }
    sweep([] { return std::make_unique<tBuilt>(); },
          [&](std::unique_ptr<tBuilt>& built) {
              tStatus2 status;
              tStatus2Description read(status);
              tMemoryObjectReader reader(bytes.data(), bytes.size());
              // An allocation that failed in the constructor is carried into the read through this
              // code, so the run still ends with it.
              i32 code = status.getCode();
              read.readExternal(reader, code);
              if (code == 0) {
                  // Success has to mean a complete copy: an item that lost its reportable to a
                  // failed allocation would compare unequal here.
                  EXPECT_TRUE(read == built->description);
              }
              return code;
          });
}
