// The status object: recording codes by the merge rule, shared origins,
// descriptions and the text form.
#include <gtest/gtest.h>
#include <talvenp/statusCodes.h>
#include <talvenp/tStatus2.h>

#include "patternTestClasses.h"
#include "status/statusHeapInternal.h"
#include "status/tStatus2Implementation.h"
#include "statusTestSupport.h"
#include "support/allocationSweep.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace nTALVEN100;
using talvenpTest::callStackOf;
using talvenpTest::heapState;
using talvenpTest::noteOf;
using talvenpTest::statusWithoutOrigin;
using talvenpTest::tNoteDescription;

namespace {

// These 99 characters fit the 100 that the file name field keeps. A text of more than 100 would
// lose its beginning when stored, and the comparisons with this constant would fail.
constexpr const char kLegacyFileName[] =
    "Status set in code using legacy interface, stack trace reflects where the code exited the interface";

// The size must be at least 1, because the result is read back as a zero-terminated string. The
// default of 4096 has to hold the longest text that a test compares in full.
std::string textOf(const tStatus2& status, u32 size = 4096)
{
    // Filling with a byte other than zero means that the end of the text must come from toString
    // itself. A buffer of zeros would hide a missing terminator.
    std::vector<char> buffer(size, '\x7f');
    status.toString(buffer.data(), size);
    return std::string(buffer.data());
}

// A status that holds the given code with an origin (or success without one).
tStatus2 statusWith(i32 code, u32 line = 1)
{
    // The status starts at success, so any code other than 0 is taken together with its origin.
    // With code 0 the call changes nothing and the status comes back with a null implementation,
    // which the tables below rely on for their rows that start at 0.
    tStatus2 status;
    status.setCode(code, "first", "first.cpp", line);
    return status;
}

}  // namespace

TEST(StatusObject, NewStatusIsSuccessWithoutOrigin)
{
    const tStatus2 status;
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(status.getImplementation(), nullptr);
    EXPECT_TRUE(status.isNotFatal());
    EXPECT_FALSE(status.isFatal());
    EXPECT_FALSE(status.isWarning());
    // The whole text is compared, so none of the origin's lines may appear, not even with empty
    // values.
    EXPECT_EQ(textOf(status), "\ntStatus2 Contents:\n\tError Code = 0\n");
}

// The code is an error here, so it is the missing origin and not the value 0 that ends the text
// after the first line.
TEST(StatusObject, CodeWithoutOriginShowsOnlyTheCode)
{
    EXPECT_EQ(textOf(statusWithoutOrigin(-50352)), "\ntStatus2 Contents:\n\tError Code = -50352\n");
}

// Recording a code on a status that holds `current` (with an origin at line 1):
// the merge rule decides whether the new code and a new origin are taken.
TEST(StatusObject, RecordingFollowsTheMergeRule)
{
    struct tCase {
        i32 current;
        i32 code;
        i32 expected;
    };
    // Each row gives the code held first, the code recorded next and the code that must remain. In
    // {5, -7, -7} the warning 5 gives way to the error -7, while {-3, 4, -3} keeps the error.
    const tCase cases[] = {
        {-50150, -50352, -50150},  // an error is never overwritten
        {5, -7, -7},               // an error replaces a warning
        {5, 9, 5},                 // a warning does not replace a warning
        {0, 5, 5},                 // a warning replaces success
        {0, -1, -1},
        {0, 0, 0},  // recording 0 never changes anything
        {5, 0, 5},
        {-3, 0, -3},
        {-3, 4, -3},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " then " + std::to_string(c.code));
        tStatus2 status = statusWith(c.current);
        // Null for the rows that start at 0, since statusWith(0) records no origin. The pointer is
        // only compared later and never followed, as the record behind it may be gone once a new
        // code is taken.
        const iStatus2Implementation* before = status.getImplementation();
        status.setCode(c.code, "second", "second.cpp", 2);
        EXPECT_EQ(status.getCode(), c.expected);
        // Comparing the codes is enough to tell whether the record was taken, as long as no row
        // records the code already held as a change. A row such as {5, 5, 5} counts as not taken.
        const bool taken = c.expected != c.current;
        if (!taken) {
            // The same pointer shows that a refused code leaves the old origin in place, with its
            // names and line, and does not just keep the number.
            EXPECT_EQ(status.getImplementation(), before);
            continue;
        }
        // From here on the origin must be the second one in every part. A new code paired with the
        // names or line of the first recording would fail here.
        ASSERT_NE(status.getImplementation(), nullptr);
        EXPECT_EQ(status.getImplementation()->getCode(), c.code);
        EXPECT_STREQ(status.getImplementation()->getComponentName(), "second");
        EXPECT_STREQ(status.getImplementation()->getFileName(), "second.cpp");
        EXPECT_EQ(status.getImplementation()->getLineNumber(), 2u);
    }
}

TEST(StatusObject, MergingTakesTheOtherStatusByTheMergeRule)
{
    struct tCase {
        i32 current;
        i32 other;
        bool taken;
    };
    // The flag says whether the other status wins. With {5, -7} the error replaces the warning;
    // with {-1, -2} the first error stays although both are errors; with {4, 0} a success has
    // nothing to give.
    const tCase cases[] = {
        {0, -7, true}, {0, 5, true}, {5, -7, true}, {5, 9, false}, {-1, -2, false}, {-1, 3, false}, {4, 0, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " merged with " + std::to_string(c.other));
        tStatus2 status = statusWith(c.current);
        const tStatus2 other = statusWith(c.other, 2);
        const iStatus2Implementation* before = status.getImplementation();
        status.merge(other);
        EXPECT_EQ(status.getCode(), c.taken ? c.other : c.current);
        // Merging shares the other status's record and makes no copy of it, so the pointers must
        // be equal. When the other status is not taken, the pointer from before the merge must
        // still be there, or null where there was none.
        EXPECT_EQ(status.getImplementation(), c.taken ? other.getImplementation() : before);
    }
}

TEST(StatusObject, CopiesShareTheOriginAndKeepItWhenTheOriginalRecordsAgain)
{
    tStatus2 status = statusWith(5, 10);
    tStatus2 copy(status);
    tStatus2 assigned;
    assigned = status;
    // The reference count belongs to the implementation class and not to the interface that
    // getImplementation returns, hence the cast. The raw pointer holds no reference of its own; it
    // stays usable below because copy or assigned still holds the record.
    auto* origin = static_cast<tStatus2Implementation*>(status.getImplementation());
    EXPECT_EQ(copy.getImplementation(), origin);
    EXPECT_EQ(assigned.getImplementation(), origin);
    // One reference each for status, copy and assigned.
    EXPECT_EQ(origin->getReferenceCount(), 3u);

    // The error replaces the warning in this one status only. It must let go of the shared record
    // and take a new one, so the count falls from 3 to 2. Writing into the shared record instead
    // would change the code seen through the two copies.
    status.setCode(-7, "later", "later.cpp", 20);
    EXPECT_EQ(status.getCode(), -7);
    EXPECT_NE(status.getImplementation(), origin);
    EXPECT_EQ(origin->getReferenceCount(), 2u);
    for (const tStatus2* shared : {&copy, &assigned}) {
        EXPECT_EQ(shared->getCode(), 5);
        EXPECT_EQ(shared->getImplementation(), origin);
        EXPECT_EQ(origin->getCode(), 5);
        EXPECT_STREQ(origin->getComponentName(), "first");
        EXPECT_EQ(origin->getLineNumber(), 10u);
    }

    // The reference keeps compilers that warn about a plain self-assignment quiet. An assignment
    // that released the old origin and took no new reference would leave the count at 1 instead of
    // 2.
    const tStatus2& itself = copy;
    copy = itself;  // assigning a status to itself changes nothing
    EXPECT_EQ(copy.getImplementation(), origin);
    EXPECT_EQ(origin->getReferenceCount(), 2u);
    // Clearing gives up this status's reference and nothing more: the count goes from 2 to 1 and
    // assigned keeps the record alive.
    copy.clearCode();
    EXPECT_EQ(copy.getCode(), 0);
    EXPECT_EQ(copy.getImplementation(), nullptr);
    EXPECT_EQ(origin->getReferenceCount(), 1u);
}

TEST(StatusObject, ReleasingTheLastReferenceGivesTheRecordBackToTheHeap)
{
    // Taken before anything is recorded, so that the state after the inner block can be compared
    // with it as a whole.
    const auto before = heapState();
    {
        tStatus2 status = statusWith(-1);
        const tNoteDescription note("why");
        ASSERT_EQ(status.setDescription(note), 1u);
        // The copy adds a reference but no allocation, which is why the count below rises by 2 and
        // not by 3 or 4. At the end of the block the copy goes first and the status last, and only
        // that last release may free the record and its description.
        const tStatus2 copy = status;
        EXPECT_EQ(heapState().allocations, before.allocations + 2);  // the record and the description's clone
    }
    EXPECT_EQ(heapState(), before);
}

TEST(StatusObject, NamesKeepTheirLastCharacters)
{
    // 30 characters, of which the component field keeps the last 23, so the stored name starts at
    // index 7.
    const std::string component30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // 50 + 1 + 99 = 150 characters. The file field keeps the last 100, which are the slash and the
    // 99 characters after it, so the stored name starts at index 50.
    const std::string file150 = std::string(50, 'd') + "/" + std::string(99, 'f');
    struct tCase {
        std::string component, file, storedComponent, storedFile;
    };
    // The first row is too long for both fields, the second fills them exactly with 23 and 100
    // characters and must come through uncut, and the third is empty.
    const tCase cases[] = {
        {component30, file150, component30.substr(7), file150.substr(50)},
        {component30.substr(7), file150.substr(50), component30.substr(7), file150.substr(50)},
        {"", "", "", ""},
    };
    for (const tCase& c : cases) {
        tStatus2 status;
        status.setCode(-1, c.component.c_str(), c.file.c_str(), 3);
        ASSERT_NE(status.getImplementation(), nullptr);
        // A char pointer compared with a std::string is read up to its first zero byte, so this
        // checks the name and its terminator but not the padding after it.
        EXPECT_EQ(status.getImplementation()->getComponentName(), c.storedComponent);
        EXPECT_EQ(status.getImplementation()->getFileName(), c.storedFile);
        // The fields are padded with zero bytes, also where the block held a
        // longer name before (the stream form writes the whole fields).
        const std::string componentField(status.getImplementation()->getComponentName(), 24);
        const std::string fileField(status.getImplementation()->getFileName(), 101);
        // The field is 24 bytes wide, one more than the longest name, so at least one zero byte
        // remains. An empty name must give 24 zero bytes and a name of 23 characters exactly one.
        EXPECT_EQ(componentField, c.storedComponent + std::string(24 - c.storedComponent.size(), '\0'));
        EXPECT_EQ(fileField, c.storedFile + std::string(101 - c.storedFile.size(), '\0'));
    }
    // Every length, across the widths the names are copied in.
    for (std::size_t length = 0; length <= 130; ++length) {
        std::string name;
        // The characters run from '!' to 'z' and then start again, so none of them is zero and
        // neighbours always differ. A copy that is shifted by one byte therefore cannot pass as
        // the right one.
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('!' + i % 90);
        tStatus2 status;
        status.setCode(-1, name.c_str(), name.c_str(), 3);
        ASSERT_NE(status.getImplementation(), nullptr);
        const std::string componentField(status.getImplementation()->getComponentName(), 24);
        const std::string fileField(status.getImplementation()->getFileName(), 101);
        // At length 130 the component starts at index 107 and the file at index 30. Up to 23 and
        // 100 characters the start is 0 and the name is kept whole.
        const std::string component = name.substr(length > 23 ? length - 23 : 0);
        const std::string file = name.substr(length > 100 ? length - 100 : 0);
        EXPECT_EQ(componentField, component + std::string(24 - component.size(), '\0')) << length;
        EXPECT_EQ(fileField, file + std::string(101 - file.size(), '\0')) << length;
    }
    // Null names are stored as empty ones.
    tStatus2 status;
    status.setCode(-1, nullptr, nullptr, 0);
    EXPECT_STREQ(status.getImplementation()->getComponentName(), "");
    EXPECT_STREQ(status.getImplementation()->getFileName(), "");
}

// Names the compiler can measure (literals) take their own way into the
// record; the fields must be those of the same names measured at run time.
TEST(StatusObject, NamesKnownWhenCompiledAreStoredAsAnyOther)
{
    // The same names go in once more through c_str() and serve as the expected value, so no
    // cutting rule is repeated here. The lambda returns nothing because ASSERT_NE needs a void
    // function, and a failure there leaves only the lambda.
    const auto expectSameFields = [](const tStatus2& known, const std::string& component, const std::string& file) {
        tStatus2 measured;
        measured.setCode(-1, component.c_str(), file.c_str(), 3);
        ASSERT_NE(known.getImplementation(), nullptr);
        EXPECT_EQ(std::string(known.getImplementation()->getComponentName(), 24),
                  std::string(measured.getImplementation()->getComponentName(), 24))
            << component;
        EXPECT_EQ(std::string(known.getImplementation()->getFileName(), 101),
                  std::string(measured.getImplementation()->getFileName(), 101))
            << file;
        EXPECT_EQ(known.getImplementation()->getLineNumber(), 3u);
    };
// This has to be a macro: as function parameters the names would arrive as plain pointers, and the
// literals would no longer stand in the setCode call itself. The status starts with the warning 2,
// so that the error replaces an existing record.
#define EXPECT_LITERAL_NAMES_STORED(component, file) \
    do {                                             \
        tStatus2 status(statusWith(2));              \
        status.setCode(-1, component, file, 3);      \
        expectSameFields(status, component, file);   \
    } while (false)
    EXPECT_LITERAL_NAMES_STORED("", "");
    // The length of __FILE__ depends on how the build names the source, so the expected field is
    // worked out by the comparison at run time and not written down here.
    EXPECT_LITERAL_NAMES_STORED("talvenp", __FILE__);
    EXPECT_LITERAL_NAMES_STORED("ABCDEFGHIJKLMNOPQRSTUVW", "a/b.cpp");   // 23: the whole field
    EXPECT_LITERAL_NAMES_STORED("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "x");  // 30: the last 23
    EXPECT_LITERAL_NAMES_STORED("c",
                                "0123456789012345678901234567890123456789012345678901234567890123456789"
                                "0123456789012345678901234567890123456789");  // 110: the last 100
#undef EXPECT_LITERAL_NAMES_STORED
}

TEST(StatusObject, RecordingReusesNamesOfTheOriginItReplaces)
{
    // The names given may lie in the very record that recording releases.
    tStatus2 status;
    status.setCode(5, "component", "some/file.cpp", 1);
    // The error -2 replaces the warning 5, which drops the only reference to the old record while
    // both pointers still point into it. The names have to be copied into the new record before
    // the old one is released.
    status.setCode(-2, status.getImplementation()->getComponentName(), status.getImplementation()->getFileName(), 2);
    EXPECT_STREQ(status.getImplementation()->getComponentName(), "component");
    EXPECT_STREQ(status.getImplementation()->getFileName(), "some/file.cpp");
}

TEST(StatusObject, DescriptionNeedsACodeAndTheFirstOneStays)
{
    const tNoteDescription first("first reason");
    const tNoteDescription second("second reason");

    tStatus2 success;
    const auto before = heapState();
    // The result is 0 because a success has no origin that could carry a description. The heap
    // state below shows that no record was made on the way.
    EXPECT_EQ(success.setDescription(first), 0u);
    EXPECT_EQ(success.getImplementation(), nullptr);
    EXPECT_EQ(heapState(), before);

    tStatus2 status = statusWith(-3);
    EXPECT_EQ(status.setDescription(first), 1u);
    const tNoteDescription* attached = noteOf(status);
    ASSERT_NE(attached, nullptr);
    EXPECT_NE(attached, &first);  // the status keeps a clone of its own
    EXPECT_EQ(attached->getText(), "first reason");

    // Refusing the second description must also leave the first clone untouched. The unchanged
    // pointer shows that it was not replaced by an equal one.
    EXPECT_EQ(status.setDescription(second), 0u);
    EXPECT_EQ(noteOf(status), attached);
    EXPECT_EQ(noteOf(status)->getText(), "first reason");
}

TEST(StatusObject, DescriptionOnACodeWithoutOriginRecordsALegacyOrigin)
{
    tStatus2 status = statusWithoutOrigin(-1);
    ASSERT_EQ(status.getImplementation(), nullptr);
    // The description is a temporary that dies at the end of this statement, so the text read
    // further down can only come from the status's own clone.
    EXPECT_EQ(status.setDescription(tNoteDescription("legacy")), 1u);
    EXPECT_EQ(status.getCode(), -1);
    const iStatus2Implementation* origin = status.getImplementation();
    ASSERT_NE(origin, nullptr);
    EXPECT_STREQ(origin->getComponentName(), "");
    EXPECT_STREQ(origin->getFileName(), kLegacyFileName);
    EXPECT_EQ(origin->getLineNumber(), 0u);
    // The new origin takes over the code that the status already held, so the two cannot disagree
    // afterwards.
    EXPECT_EQ(origin->getCode(), -1);
    ASSERT_NE(noteOf(status), nullptr);
    EXPECT_EQ(noteOf(status)->getText(), "legacy");
}

TEST(StatusObject, DescriptionThatCannotBeAttachedIsRefused)
{
    using tMode = tNoteDescription::tCloneMode;
    for (const tMode mode : {tMode::kFails, tMode::kGivesOtherClass}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const tNoteDescription unusable("unusable", mode);
        // Both baselines are taken after the description exists and before any status does. What
        // they measure is thus limited to the block below, whose end destroys both statuses.
        const auto before = heapState();
        const talvenpTest::tLiveBlockCounter blocks;
        {
            tStatus2 status = statusWith(-4);
            EXPECT_EQ(status.setDescription(unusable), 0u);
            EXPECT_EQ(status.getImplementation()->getDescription(), nullptr);
            EXPECT_EQ(status.getCode(), -4);

            // Without an origin the legacy origin is still recorded, but the
            // result tells that no description came with it.
            tStatus2 legacy = statusWithoutOrigin(-4);
            EXPECT_EQ(legacy.setDescription(unusable), 0u);
            ASSERT_NE(legacy.getImplementation(), nullptr);
            EXPECT_STREQ(legacy.getImplementation()->getFileName(), kLegacyFileName);
            EXPECT_EQ(legacy.getImplementation()->getDescription(), nullptr);
        }
        EXPECT_EQ(heapState(), before);
        EXPECT_EQ(blocks.delta(), 0);  // the clone of another class went back to its class
    }
}

TEST(StatusObject, ImplementationSetDescriptionReplacesItsDescription)
{
    tStatus2 status = statusWith(-1);
    iStatus2Implementation* origin = status.getImplementation();
    // Taken with the record already in place, so that only the allocations for descriptions count.
    const auto before = heapState();
    EXPECT_EQ(origin->setDescription(nullptr), 0u);
    const tNoteDescription one("one");
    const tNoteDescription two("two");
    EXPECT_EQ(origin->setDescription(&one), 1u);
    // Unlike setDescription of the status, which keeps the first description, this one accepts a
    // second and puts it in place of the first.
    EXPECT_EQ(origin->setDescription(&two), 1u);
    EXPECT_EQ(noteOf(status)->getText(), "two");
    EXPECT_EQ(heapState().allocations, before.allocations + 1);  // the first clone was destroyed
}

TEST(StatusObject, TextFormShowsTheWholeOrigin)
{
    tStatus2 status;
    status.setCode(-88600, "talvenp", "source/status/x.cpp", 42);
    ASSERT_EQ(status.setDescription(tNoteDescription("the reason")), 1u);
    // The expected text is built at run time, because the description's address and the call stack
    // differ from run to run.
    std::ostringstream expected;
    expected << "\ntStatus2 Contents:\n\tError Code = -88600\n\tComponent Name = talvenp"
             << "\n\tFile Name = source/status/x.cpp\n\tLine Number = 42"
             << "\n\tAddress of Status Description = 0x" << std::uppercase << std::hex
             << reinterpret_cast<std::uintptr_t>(status.getImplementation()->getDescription()) << "\n\tStack Trace =";
    // The hexadecimal and uppercase settings made above still apply here. The 0x is written by
    // hand, since the stream's own prefix would turn into 0X together with uppercase digits.
    for (u64 entry : callStackOf(status)) expected << "\n\t\t0x" << entry;
    expected << "\n\tthe reason";
    EXPECT_EQ(textOf(status), expected.str());

    // Without a description its address reads 0x0 and nothing follows the stack.
    const tStatus2 plain = statusWith(7);
    const std::string text = textOf(plain);
    EXPECT_NE(text.find("\n\tAddress of Status Description = 0x0\n\tStack Trace =\n\t\t0x"), std::string::npos);
    std::ostringstream last;
    last << "\n\t\t0x" << std::uppercase << std::hex << callStackOf(plain).back();
    EXPECT_TRUE(text.ends_with(last.str()));
}

TEST(StatusObject, TextFormIsCutToTheBuffer)
{
    // The 9 characters of the line break and tStatus2 plus the terminator make up exactly 10
    // bytes. With a size of 1 there is room for the terminator alone.
    EXPECT_EQ(textOf(tStatus2(), 10), "\ntStatus2");
    EXPECT_EQ(textOf(tStatus2(), 1), "");

    // A size of 0 writes nothing at all.
    char untouched = 'x';
    tStatus2().toString(&untouched, 0);
    EXPECT_EQ(untouched, 'x');

    // Every cut keeps the text a prefix of the whole and terminated within the buffer.
    tStatus2 status = statusWith(-5);
    ASSERT_EQ(status.setDescription(tNoteDescription("a description long enough to be cut")), 1u);
    const std::string whole = textOf(status);
    // Sizes run past the point where everything fits: whole.size() + 1 is the first that holds the
    // text with its terminator.
    for (u32 size = 1; size <= whole.size() + 2; ++size) {
        // One byte more than toString is told about. It acts as a guard at index size and must
        // keep its fill value.
        std::vector<char> buffer(size + 1, '\x7f');
        status.toString(buffer.data(), size);
        ASSERT_EQ(buffer[size], '\x7f') << size;  // nothing beyond the buffer
        const std::string text(buffer.data());
        ASSERT_LT(text.size(), size);
        ASSERT_EQ(text, whole.substr(0, text.size())) << size;
    }
}

TEST(StatusObject, FullHeapLeavesTheCodeWithoutOrigin)
{
    const talvenpTest::tOwnLibraryHeap tiny(64);  // far too small for a record
    struct tCase {
        i32 code;
        i32 expected;
    };
    // The missing room counts as the error -50352. It replaces the warning 5, which would
    // otherwise hide it, but not the error -7, by the same merge rule that applies to recorded
    // codes.
    for (const tCase c : {tCase{5, kStatusOutOfMemory}, tCase{-7, -7}}) {
        tStatus2 status;
        status.setCode(c.code, "talvenp", "file.cpp", 1);
        EXPECT_EQ(status.getCode(), c.expected);
        EXPECT_EQ(status.getImplementation(), nullptr);
    }
    // A description cannot be attached either: the warning becomes -50352.
    tStatus2 warning = statusWithoutOrigin(3);
    // Without an origin the description would first need a legacy record, and 64 bytes have no
    // room for that.
    EXPECT_EQ(warning.setDescription(tNoteDescription("no room")), 0u);
    EXPECT_EQ(warning.getCode(), kStatusOutOfMemory);
    EXPECT_EQ(warning.getImplementation(), nullptr);
}

TEST(StatusObject, NoHeapMeansNoOrigin)
{
    tStatus2Heap* previous = exchangeLibraryHeapForTesting(nullptr);
    tStatus2 status;
    status.setCode(-9, "talvenp", "file.cpp", 1);
    // The former heap goes back before the checks, so that whatever follows finds it in place. The
    // status can safely outlive the exchange because it holds no record that would have to return
    // to a heap.
    exchangeLibraryHeapForTesting(previous);
    EXPECT_EQ(status.getCode(), -9);
    EXPECT_EQ(status.getImplementation(), nullptr);
}
