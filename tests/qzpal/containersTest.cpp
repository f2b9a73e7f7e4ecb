/*
 * Drives tVector and tString through growth, self-reference, comparison and refused allocations,
 * checking results against hand-written values or a std::vector model. The element type tTracked
 * keeps static instance and copy counters, and tMemFaultInjection counts blocks and makes chosen
 * allocations fail; both are state shared between tests. The fixture records the block count
 * before a test and afterwards disarms the injection and checks that instances and blocks are
 * balanced. Within a test the order matters: sources are built first, the failure is armed just
 * before the operation under test, and reset() comes before work that must succeed.
 */
#include <gtest/gtest.h>
#include <qzpal/containers.h>

#include <string>
#include <vector>

namespace {

// An element that counts its instances and poisons itself when destroyed, so
// that a read of a destroyed element shows.
struct tTracked {
    // Static, so the counts run on across tests. The fixture requires live to be back at 0, while
    // copies is not reset and has to be read as a difference.
    static inline int live = 0;
    static inline int copies = 0;
    int value;

    // The default of 0 is what elements added by resize() hold. Construction raises live but not
    // copies.
    tTracked(int v = 0) noexcept : value(v) { ++live; }
    // Declaring this suppresses the implicit move constructor, so pushing a temporary also goes
    // through here and counts as one copy.
    tTracked(const tTracked& other) noexcept : value(other.value)
    {
        ++live;
        ++copies;
    }
    // Neither counter changes, because assignment creates no instance. Elements shifted by
    // assignment therefore don't show up in copies.
    tTracked& operator=(const tTracked& other) noexcept
    {
        value = other.value;
        return *this;
    }
    ~tTracked()
    {
        --live;
        value = -999;
    }
    bool operator==(const tTracked& other) const noexcept { return value == other.value; }
};

// The snapshot holds plain ints and reads by reference, so taking it disturbs neither live nor
// copies.
std::vector<int> values(const tVector<tTracked>& v)
{
    std::vector<int> result;
    for (const auto& e : v) result.push_back(e.value);
    return result;
}

// Yields 0 to n-1. With n = 4 the first block of four is exactly full, which the growth tests
// depend on. Call it before arming a failure, since the results of push_back are ignored.
tVector<tTracked> filled(int n)
{
    tVector<tTracked> v;
    for (int i = 0; i < n; ++i) v.push_back(tTracked(i));
    return v;
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override { live = tMemFaultInjection::liveBlocks(); }
    void TearDown() override
    {
        // Comes first so that a failure still armed, for example after an ASSERT left the body
        // early, doesn't reach the next test. The body's local containers are already destroyed
        // here, so both counts should balance.
        tMemFaultInjection::reset();
        EXPECT_EQ(0, tTracked::live);
        EXPECT_EQ(live, tMemFaultInjection::liveBlocks());
    }
    u64 live = 0;
};

TEST_F(Containers, VectorGrowsByCopyingIntoNewStorage)
{
    tVector<tTracked> v;
    EXPECT_EQ(0u, v.capacity());
    std::vector<std::size_t> capacities;
    const u64 before = tMemFaultInjection::allocationCount();
    for (int i = 0; i < 100; ++i) {
        const int copies = tTracked::copies;
        ASSERT_TRUE(v.push_back(tTracked(i)));
        // The first push counts as growth with nothing to relocate. At i = 4 the capacity goes
        // from 4 to 8, so 4 relocated elements plus the new one make 5 copies.
        const bool grew = capacities.empty() || capacities.back() != v.capacity();
        if (grew) capacities.push_back(v.capacity());
        // Each relocation copies every element once, plus the new one.
        EXPECT_EQ(copies + 1 + (grew ? i : 0), tTracked::copies) << i;
    }
    EXPECT_EQ((std::vector<std::size_t>{4, 8, 16, 32, 64, 128}), capacities);
    // One allocation for each of the six capacities. This relies on the counter not seeing
    // std::vector's own allocations, as capacities itself grows inside the loop.
    EXPECT_EQ(before + capacities.size(), tMemFaultInjection::allocationCount());
    EXPECT_EQ(100, tTracked::live);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(i, v[static_cast<std::size_t>(i)].value);
    EXPECT_TRUE(v.reserve(10));  // never shrinks
    EXPECT_EQ(128u, v.capacity());
    v.resize(3);
    EXPECT_EQ(3, tTracked::live);
    v.resize(5);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 0}), values(v));
    v.pop_back();
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(0, tTracked::live);
}

TEST_F(Containers, InsertAndEraseKeepTheOrder)
{
    struct tStep {
        bool insert;
        std::size_t index;
        int value;
    };
    // Indexes 3, 6 and 4 insert exactly at the end, and 99 lies past it: insert then appends and
    // erase does nothing. The sequence ends as 12, 15, 14.
    const std::vector<tStep> steps = {
        {true, 0, 10}, {true, 0, 11}, {true, 1, 12}, {true, 3, 13}, {true, 99, 14}, {true, 2, 15},
        {true, 6, 16}, {false, 0, 0}, {false, 5, 0}, {false, 2, 0}, {false, 99, 0}, {true, 0, 17},
        {false, 3, 0}, {true, 4, 18}, {false, 4, 0}, {false, 0, 0},
    };
    tVector<tTracked> v;
    std::vector<int> model;
    for (const auto& s : steps) {
        if (s.insert) {
            ASSERT_TRUE(v.insert(s.index, tTracked(s.value)));
            // The clamp gives the model the same append behaviour for an index past the end, where
            // begin() + index would be undefined.
            model.insert(model.begin() + static_cast<long>(std::min(s.index, model.size())), s.value);
        } else {
            v.erase(s.index);
            if (s.index < model.size()) model.erase(model.begin() + static_cast<long>(s.index));
        }
        ASSERT_EQ(model, values(v)) << (s.insert ? "insert " : "erase ") << s.index;
        // Spare capacity must hold no constructed elements, and an erased one must be destroyed
        // exactly once.
        ASSERT_EQ(static_cast<int>(model.size()), tTracked::live);
    }
}

TEST_F(Containers, VectorTakesItsOwnElementsAsValues)
{
    // At full capacity the storage moves while the value is being added.
    tVector<tTracked> v = filled(4);
    // Without a full block the push would not relocate, and the case would go untested.
    ASSERT_EQ(v.size(), v.capacity());
    ASSERT_TRUE(v.push_back(v[1]));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 1}), values(v));

    v = filled(4);
    ASSERT_TRUE(v.insert(0, v[3]));
    EXPECT_EQ((std::vector<int>{3, 0, 1, 2, 3}), values(v));

    // With room to spare the elements shift under the value.
    ASSERT_TRUE(v.insert(1, v[2]));
    EXPECT_EQ((std::vector<int>{3, 1, 0, 1, 2, 3}), values(v));
    // v[5] is 3 before the shift, but that slot holds 2 afterwards, so the value has to be secured
    // before elements move.
    ASSERT_TRUE(v.insert(0, v[5]));
    EXPECT_EQ((std::vector<int>{3, 3, 1, 0, 1, 2, 3}), values(v));
    // Clearing the target before reading the source would lose all seven elements.
    v.assign(v);
    EXPECT_EQ(7u, v.size());
}

TEST_F(Containers, FailedGrowthChangesNothingAndIsRemembered)
{
    tVector<tTracked> v = filled(4);
    const std::vector<int> before = values(v);
    EXPECT_FALSE(v.allocationFailed());

    // Refuses all allocations until reset(), so the five calls below fail one after another.
    tMemFaultInjection::failAfter(0);
    EXPECT_FALSE(v.push_back(tTracked(9)));
    EXPECT_FALSE(v.insert(0, tTracked(9)));
    EXPECT_FALSE(v.insert(2, v[0]));
    EXPECT_FALSE(v.resize(9));
    EXPECT_FALSE(v.reserve(100));
    EXPECT_EQ(before, values(v));
    EXPECT_EQ(4u, v.capacity());
    EXPECT_TRUE(v.allocationFailed());
    // What needs no memory still works.
    v.erase(0);
    // The erase left three elements in four slots, so this push fits without allocating.
    EXPECT_TRUE(v.push_back(tTracked(4)));
    EXPECT_TRUE(v.resize(2));
    EXPECT_EQ((std::vector<int>{1, 2}), values(v));
    tMemFaultInjection::reset();

    // The record stays after later successes until it is cleared on purpose.
    EXPECT_TRUE(v.push_back(tTracked(5)));
    EXPECT_TRUE(v.reserve(64));
    EXPECT_TRUE(v.allocationFailed());
    v.clearAllocationFailure();
    EXPECT_FALSE(v.allocationFailed());
}

TEST_F(Containers, VectorCopiesAndComparisons)
{
    tVector<tTracked> a = filled(5);
    tVector<tTracked> b(a);
    EXPECT_TRUE(a == b);
    b[2].value = 42;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(2, a[2].value);
    b.pop_back();
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    tVector<tTracked>& same = b;
    // Self-assignment through an alias; releasing the old storage first would destroy the source.
    b = same;
    EXPECT_EQ(5u, b.size());
    EXPECT_TRUE(tVector<tTracked>() == tVector<tTracked>());

    // A copy that cannot get memory is empty and says so; a copy of a vector
    // that failed carries the record along.
    tMemFaultInjection::failNth(1);
    tVector<tTracked> c(a);
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(c.allocationFailed());
    tVector<tTracked> e;
    // The earlier failure was used up by c, so it is armed again, after e exists, to hit the
    // assignment.
    tMemFaultInjection::failNth(1);
    e = a;
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(e.allocationFailed());
    // c is empty, so d's record comes from c and not from a failure of its own.
    tVector<tTracked> d(c);
    EXPECT_TRUE(d.allocationFailed());
    EXPECT_FALSE(tVector<tTracked>(a).allocationFailed());
}

TEST_F(Containers, StringsAppendTheirOwnContents)
{
    tString s("abc");
    s.append(s);
    EXPECT_STREQ("abcabc", s.c_str());
    // Growing while the text lies in the storage being replaced.
    for (int i = 0; i < 6; ++i) s += s;
    EXPECT_EQ(6u * 64u, s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ("abc"[i % 3], s[i]) << i;
    tString t("0123456789");
    t.append(&t[7], 3);
    EXPECT_STREQ("0123456789789", t.c_str());
    t.append(&t[2]);
    EXPECT_STREQ("012345678978923456789789", t.c_str());
    // Source and destination overlap in one buffer: the last four of 24 characters move to the
    // front.
    t.assign(&t[20]);
    EXPECT_STREQ("9789", t.c_str());
    t = &t[1];
    EXPECT_STREQ("789", t.c_str());
    t.push_back('!');
    EXPECT_STREQ("789!", t.c_str());
    EXPECT_FALSE(s.allocationFailed() || t.allocationFailed());
}

TEST_F(Containers, StringsCompareAsUnsignedBytes)
{
    // Strictly ascending, so comparing positions gives the expected sign. A prefix sorts before
    // the longer text, and bytes from 0x80 up sort after ASCII, which a signed char comparison
    // would reverse.
    const char* ordered[] = {"", "A", "B", "a", "ab", "abc", "b", "z", "\x7F", "\x80", "\xE9t\xE9", "\xFF"};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(expected, tString(ordered[i]).compare(tString(ordered[j]))) << i << " " << j;
            EXPECT_EQ(i == j, tString(ordered[i]) == tString(ordered[j]));
            EXPECT_EQ(i == j, tString(ordered[i]) == ordered[j]);
        }
    }
    // Embedded terminators count as characters in a sized string.
    EXPECT_NE(tString("ab\0c", 4), tString("ab"));
    const tWideChar wide[] = {u'x', 0xE9, 0};
    EXPECT_EQ(-1, tWideString(u"x").compare(tWideString(wide)));
    // 0xFFFF must compare as a large unsigned unit; as a signed 16-bit value it would sort before
    // 'x'.
    EXPECT_EQ(1, tWideString(u"\xFFFF").compare(tWideString(wide)));
    EXPECT_EQ(2u, tWideString(wide).size());
}

TEST_F(Containers, FailedStringGrowthKeepsTheTextAndIsRemembered)
{
    const u64 before = tMemFaultInjection::allocationCount();
    tString empty;
    tString copy(empty);
    EXPECT_STREQ("", empty.c_str());
    EXPECT_EQ(before, tMemFaultInjection::allocationCount());  // empty strings allocate nothing

    tString s("short");
    tMemFaultInjection::failAfter(0);
    EXPECT_FALSE(s.append(" and a text long enough to need more room"));
    EXPECT_FALSE(s.assign("another text long enough to need more room"));
    EXPECT_FALSE(s.append(s));
    // Appending nothing needs no memory, so it succeeds even while allocations are refused.
    EXPECT_TRUE(s.append(""));
    EXPECT_STREQ("short", s.c_str());
    EXPECT_TRUE(s.allocationFailed());
    EXPECT_TRUE(s.assign("tiny"));  // fits in the storage it has
    tMemFaultInjection::reset();
    EXPECT_STREQ("tiny", s.c_str());
    EXPECT_TRUE(s.append(" and now there is room enough"));
    EXPECT_TRUE(s.allocationFailed());

    // Copies and appends carry the record along.
    tString carried(s);
    EXPECT_TRUE(carried.allocationFailed());
    tString appended("x");
    appended += s;
    EXPECT_TRUE(appended.allocationFailed());
    s.clearAllocationFailure();
    EXPECT_FALSE(s.allocationFailed());
    EXPECT_FALSE(tString(s).allocationFailed());

    // The record of s was cleared above, so the one found on failedCopy can come only from its own
    // failed allocation.
    tMemFaultInjection::failNth(1);
    tString failedCopy(s);
    EXPECT_TRUE(failedCopy.empty());
    EXPECT_TRUE(failedCopy.allocationFailed());
}

// Strings in a vector: whichever allocation fails, nothing leaks and every
// string that made it in is whole.
TEST_F(Containers, VectorOfStringsSurvivesEveryAllocationFailure)
{
    const std::string text = "a text of more than fifteen characters";
    // Moves the failure one allocation further on each pass and stops at the first n that a whole
    // run doesn't reach.
    for (u64 n = 1;; ++n) {
        const u64 liveBefore = tMemFaultInjection::liveBlocks();
        bool injected = false;
        {
            tVector<tString> v;
            tMemFaultInjection::failNth(n);
            for (int i = 0; i < 10; ++i) v.push_back(tString((text + std::to_string(i)).c_str()));
            // Must read zero on a pass where nothing was refused, or the loop would not end.
            injected = tMemFaultInjection::injectedFailures() != 0;
            tMemFaultInjection::reset();
            // A string whose copy failed is empty and says so; every other one
            // is whole, and they keep their order.
            int last = -1;
            for (const auto& s : v) {
                if (s.allocationFailed()) continue;
                const std::string got = s.c_str();
                // The suffix is one digit, since i stays below 10; the loop below it reads that
                // digit back to check the order.
                ASSERT_EQ(text.size() + 1, got.size()) << n;
                EXPECT_EQ(text, got.substr(0, text.size())) << n;
                // Strictly rising digits rule out duplicates and swaps but allow gaps where a
                // push_back failed.
                EXPECT_LT(last, got.back() - '0') << n;
                last = got.back() - '0';
            }
            if (!injected) {
                EXPECT_EQ(10u, v.size());
                EXPECT_FALSE(v.allocationFailed());
            }
        }
        // Stands outside the inner block so that v has already released its storage.
        EXPECT_EQ(liveBefore, tMemFaultInjection::liveBlocks()) << n;
        if (!injected) break;
    }
}

}  // namespace

// A plain TEST has no fixture to disarm the injection, so the reset() in the body is what protects
// later tests.
TEST(VectorOfStrings, AStringThatLosesItsTextWhileCopiedMarksTheVector)
{
    tVector<tString> names;
    ASSERT_TRUE(names.push_back(tString("first")));
    ASSERT_TRUE(names.push_back(tString("second")));
    ASSERT_FALSE(names.allocationFailed());
    // Growing copies every element; let the copy of one string fail.
    const std::size_t capacity = names.capacity();
    while (names.size() < capacity) ASSERT_TRUE(names.push_back(tString("more")));
    // Built before arming, so that its own allocation isn't counted towards the second one.
    const tString extra("x");
    tMemFaultInjection::failNth(2);  // the new storage succeeds, the first string's copy fails
    // Succeeds even though an element lost its text; the loss shows only in allocationFailed(), on
    // both the string and the vector.
    EXPECT_TRUE(names.push_back(extra));
    tMemFaultInjection::reset();
    EXPECT_EQ(capacity + 1, names.size());
    EXPECT_TRUE(names[0].allocationFailed());
    EXPECT_TRUE(names.allocationFailed());
}
