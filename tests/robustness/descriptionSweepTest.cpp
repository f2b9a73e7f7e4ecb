// The whole road of a status description that holds an item of every
// reportable class: built, rendered, cloned and compared, attached to a status,
// written with the status and read back. Whichever allocation fails, the step
// it fails in reports -50352 (attaching reports only its result 0, as
// documented), what was stored before stays unchanged, and nothing leaks. Every
// later step works normally on what survived; only a description whose
// building failed may carry that failure on (an item keeps the status of a
// failed copy, and its copies report it again), and then a later step reports
// -50352 too.
#include <gtest/gtest.h>
#include <qzorb/stream.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include "reportableCatalog.h"
#include "support/allocationSweep.h"
#include "support/englishTranslator.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::failedWhile;

namespace {

// Whether the items that survived a failed build are those of the reference:
// every item is there in order, and every item that kept its reportable holds
// an equivalent one.
void expectPrefixOf(const tStatus2Description& reference, const tStatus2Description& description)
{
    tStatus2 status;
    const u32 count = description.getNumberOfReportItems(status);
    ASSERT_LE(count, reference.getNumberOfReportItems(status));
    for (u32 i = 0; i < count; ++i) {
        EXPECT_EQ(reference.getUsageTypeAtIndex(i, status), description.getUsageTypeAtIndex(i, status));
        const iVariantReportable* kept = description.getReportablePtrAtIndex(i, status);
        if (kept != nullptr) {
            EXPECT_EQ(1u, kept->isEquivalent(*reference.getReportablePtrAtIndex(i, status), status));
        }
    }
    EXPECT_EQ(0, status.getCode());
}

const tStatus2Description* descriptionOf(const tStatus2& status)
{
    if (status.getImplementation() == nullptr) return nullptr;
    i32 code = 0;
    return checkedCast<tStatus2Description>(status.getImplementation()->getDescription(), code);
}

TEST(DescriptionSweep, EveryClassRenderedClonedAttachedWrittenAndReadBack)
{
    const talvenpTest::tEnglishTranslator translator;
    tStatus2 status;
    tStatus2Description reference(status);
    talvenpTest::addEverySample(reference, status);
    tWideString referenceReport;
    reference.generateReport(translator, referenceReport, status);
    ASSERT_EQ(0, status.getCode());
    ASSERT_EQ(talvenpTest::reportableSamples().size(), reference.getNumberOfReportItems(status));

    // The steps that met a failure in some run: the sweep reaches every one.
    std::set<std::string> reached;
    talvenpTest::sweep("a description of every class, end to end", [&](std::uint64_t k) {
        tMemFaultInjection::failNth(k);

        // Built.
        tStatus2 building;
        const std::uint64_t failures = tMemFaultInjection::injectedFailures();
        tStatus2Description description(building);
        talvenpTest::addEverySample(description, building);
        const bool builtWhole = tMemFaultInjection::injectedFailures() == failures;
        if (!builtWhole) reached.insert("build");
        if (builtWhole) {
            EXPECT_EQ(0, building.getCode());
            EXPECT_TRUE(description == reference);
        } else {
            EXPECT_EQ(kStatusOutOfMemory, building.getCode());
            tStatus2 probe;
            description.getNumberOfReportItems(probe);
            if (probe.getCode() == kStatusNoImplementation) return;  // nothing was stored
            expectPrefixOf(reference, description);
        }

        // The code of a later step: -50352 when its own allocation failed, else
        // success, or the failure the description carries on. True on success.
        const auto succeeded = [builtWhole](bool failedHere, i32 code) {
            if (failedHere || (!builtWhole && code == kStatusOutOfMemory))
                EXPECT_EQ(kStatusOutOfMemory, code);
            else
                EXPECT_EQ(0, code);
            return code == 0;
        };

        // Rendered.
        tStatus2 rendering;
        tWideString report;
        const bool renderFailed = failedWhile([&] { description.generateReport(translator, report, rendering); });
        if (renderFailed) reached.insert("render");
        if (succeeded(renderFailed, rendering.getCode()) && builtWhole) {
            EXPECT_TRUE(report == referenceReport);
        }

        // Cloned and compared.
        i32 cloneCode = 0;
        nQZORB100::iCloneable* copy = nullptr;
        const bool cloneFailed = failedWhile([&] { copy = description.clone(cloneCode); });
        if (cloneFailed) reached.insert("clone");
        if (succeeded(cloneFailed, cloneCode)) {
            const auto* cloned = checkedCast<tStatus2Description>(copy, cloneCode);
            EXPECT_TRUE(cloned != nullptr && *cloned == description);
        } else {
            EXPECT_EQ(nullptr, copy);
        }
        i32 deleteCode = 0;
        deleteThroughClass(copy, deleteCode);

        // Attached: a clone that cannot be made leaves the origin without one.
        tStatus2 carrier;
        carrier.setCode(-5, "robust", "descriptionSweep.cpp", 5);
        const iStatus2Implementation* origin = carrier.getImplementation();
        u32 attached = 0;
        const bool attachFailed = failedWhile([&] { attached = carrier.setDescription(description); });
        if (attachFailed) reached.insert("attach");
        if (attachFailed || (!builtWhole && attached == 0)) {
            EXPECT_EQ(0u, attached);
            EXPECT_EQ(origin, carrier.getImplementation());
            EXPECT_EQ(-5, carrier.getCode());
            EXPECT_EQ(nullptr, origin->getDescription());
        } else {
            EXPECT_EQ(1u, attached);
            ASSERT_NE(nullptr, descriptionOf(carrier));
            EXPECT_TRUE(*descriptionOf(carrier) == description);
        }

        // Written with the status, and read back into a status that holds an origin.
        nQZORB100::tMemoryObjectWriter writer;
        i32 writeCode = 0;
        const bool writeFailed = failedWhile([&] { carrier.writeExternal(writer, writeCode); });
        if (writeFailed) reached.insert("write");
        if (!succeeded(writeFailed, writeCode)) return;
        tStatus2 target;
        target.setCode(-9, "kept", "kept.cpp", 9);
        const iStatus2Implementation* keptOrigin = target.getImplementation();
        nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
        i32 readCode = 0;
        const bool readFailed = failedWhile([&] { target.readExternal(reader, readCode); });
        if (readFailed) reached.insert("read");
        if (!succeeded(readFailed, readCode)) {
            EXPECT_EQ(keptOrigin, target.getImplementation());
            EXPECT_EQ(-9, target.getCode());
        } else {
            EXPECT_EQ(-5, target.getCode());
            EXPECT_EQ(5u, target.getImplementation()->getLineNumber());
            EXPECT_STREQ("descriptionSweep.cpp", target.getImplementation()->getFileName());
            EXPECT_EQ(0, std::memcmp(carrier.getImplementation()->getCallStack(),
                                     target.getImplementation()->getCallStack(), 10 * sizeof(u32)));
            if (descriptionOf(carrier) != nullptr) {
                ASSERT_NE(nullptr, descriptionOf(target));
                EXPECT_TRUE(*descriptionOf(target) == description);
            } else {
                EXPECT_EQ(nullptr, target.getImplementation()->getDescription());
            }
        }
    });
    EXPECT_EQ((std::set<std::string>{"build", "render", "clone", "attach", "write", "read"}), reached);
}

}  // namespace
