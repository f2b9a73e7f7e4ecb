// A trace site writes its line straight into a client's buffer when it can:
// the buffer must end exactly as the engine's own path leaves it, byte for
// byte (also beyond the terminator) and with the same position, in every case
// where the shortcut applies, where it gives up halfway, and where it must not
// apply at all.
#define TALVEN_COMPONENT_NAME "directComp"
#define TALVEN_COMPONENT_VERSION tSSVersion(2, 1, 0, tSSVersion::kPhaseFinal, 3)

#include <gtest/gtest.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/traceMacros.h>

#include "support/traceCapture.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr tSSVersion kVersion(2, 1, 0, tSSVersion::kPhaseFinal, 3);

// One site per list of value types; returns its line number.
template <class... tValues>
unsigned int atSite(unsigned int verbosity, const tValues&... values)
{
    const unsigned int line = __LINE__ + 1;  // the line of the site
    TALVEN_TRACE_LINE(verbosity, values...);
    return line;
}

template <class... tValues>
void throughEngine(unsigned int line, unsigned int verbosity, const tValues&... values)
{
    tTrace& trace = tTrace::getInstance();
    trace.putPrefix(TALVEN_COMPONENT_NAME, kVersion, line, __FILE__, verbosity);
    (trace.put(values), ...);
    trace.endl();
}

// A client's buffer, filled with a mark so that every byte written shows.
struct tClientBuffer {
    explicit tClientBuffer(std::size_t size, long start = 0) : bytes(size, 'x'), position(start) {}
    std::vector<char> bytes;
    long position;
};

class SiteDirectLine : public talvenpTest::tTraceTest {
protected:
    // Runs the site three times into one client buffer (the first line keeps
    // the prefix, the later ones may go straight into the buffer) and the
    // engine's calls three times into another; both must end alike. Returns
    // whether the site's last line left the engine's line buffer untouched,
    // that is, went straight into the client's buffer.
    template <class... tValues>
    bool expectSameAsEngine(std::size_t size, long start, const tValues&... values)
    {
        tClientBuffer site(size, start);
        tClientBuffer engine(size, start);
        bool direct = false;
        {
            tCTFTraceDestination destination(site.bytes.data(), site.position, static_cast<long>(size));
            trace.setDestination(destination);
            site.position = start;
            unsigned int line = 0;
            for (int i = 0; i < 2; ++i) line = atSite(100, values...);
            char* const lineBuffer = tTraceTestAccess::lineBuffer(trace);
            std::memset(lineBuffer, '#', 16);
            atSite(100, values...);
            direct = lineBuffer[0] == '#' && tTraceTestAccess::pending(trace).empty();
            trace.setDestination(capture);
            {
                tCTFTraceDestination other(engine.bytes.data(), engine.position, static_cast<long>(size));
                trace.setDestination(other);
                engine.position = start;
                for (int i = 0; i < 3; ++i) throughEngine(line, 100, values...);
                trace.setDestination(capture);
            }
        }
        EXPECT_EQ(engine.position, site.position);
        // The switching message lands behind the lines in both alike.
        EXPECT_EQ(std::string(engine.bytes.begin(), engine.bytes.end()),
                  std::string(site.bytes.begin(), site.bytes.end()));
        return direct;
    }
};

}  // namespace

namespace {

TEST_F(SiteDirectLine, TextsAndIntegersGoStraightIntoTheBuffer)
{
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "a message of thirty characters", " ", 123u));
    EXPECT_TRUE(expectSameAsEngine(4096, 7, "min=", INT_MIN, " max=", INT_MAX, " u=", 0u));
    EXPECT_TRUE(expectSameAsEngine(4096, 0, LLONG_MIN, ULLONG_MAX, static_cast<short>(-5),
                                   static_cast<unsigned short>(65535), -1L, 10000000000000000000UL));
    const char* none = nullptr;
    char changing[] = "changing text";
    EXPECT_TRUE(expectSameAsEngine(4096, 0, none, "after null ", changing));
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "exactly sixteen.", "fifteen chars..", "", "1234567"));
    // Standard strings, up to their first terminator as the engine puts them.
    EXPECT_TRUE(expectSameAsEngine(4096, 0, std::string("a std::string "), std::string_view("a view "), 9,
                                   std::string(), std::string("cut\0here", 8)));
}

TEST_F(SiteDirectLine, ValuesTheShortcutCannotTakeAreLeftToTheEngine)
{
    // A newline inside a text ends a chunk after it.
    EXPECT_FALSE(expectSameAsEngine(4096, 0, "one\ntwo ", 5, " three"));
    EXPECT_FALSE(expectSameAsEngine(4096, 0, std::string("one\ntwo "), 5, std::string(" three")));
    // A text longer than the line buffer holds.
    const std::string longText(300, 'L');
    EXPECT_FALSE(expectSameAsEngine(4096, 0, "long ", longText.c_str(), " end"));
    // Near the buffer's end: the rest of the line is cut where the engine cuts it.
    for (long room : {70L, 75L, 90L, 95L, 100L}) {
        SCOPED_TRACE(room);
        expectSameAsEngine(4096, 4096 - room, "a message of thirty characters", " ", 4000000000u);
    }
    // Too small for the prefix itself, and a position outside the buffer.
    EXPECT_FALSE(expectSameAsEngine(20, 0, "tiny"));
    EXPECT_FALSE(expectSameAsEngine(64, 80, "beyond"));
}

TEST_F(SiteDirectLine, IndentationAndConfigurationChangesAreSeen)
{
    TALVEN_TRACE_SCOPE(100, "outer");
    {
        TALVEN_TRACE_SCOPE(100, "inner");
        EXPECT_TRUE(expectSameAsEngine(4096, 0, "nested ", 2));
    }
    trace.configure("--compname off --prefixwidth 20");
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "narrow ", 3));
    // Still inside "outer": the site must drop the indentation it kept.
    trace.configure("--indent off");
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "flat ", 4));
    capture.clear();
    atSite(100, "flat ", 5);
    ASSERT_EQ(1u, capture.chunks.size());
    EXPECT_NE(std::string::npos, capture.chunks[0].find("] flat 5\n")) << capture.chunks[0];
    // With the mutex on the line holds it while it is written, and the buffer
    // ends as the engine's line leaves it.
    trace.configure("--mutex on");
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "under the mutex ", 5));
    EXPECT_FALSE(expectSameAsEngine(4096, 0, "newline\nunder the mutex ", 6));
    expectSameAsEngine(4096, 4096 - 80, "near the end under the mutex ", 7);
    trace.configure("--mutex off");
}

TEST_F(SiteDirectLine, PendingTextTheMutexAndRejectionKeepTheEnginesPath)
{
    tClientBuffer site(4096);
    tCTFTraceDestination destination(site.bytes.data(), site.position, 4096);
    trace.setDestination(destination);
    site.position = 0;
    atSite(100, "first ", 1);
    atSite(100, "second ", 2);
    // Text put before the line goes out in the same chunk, before the prefix.
    trace.put("pending ");
    atSite(100, "third ", 3);
    trace.configure("--mutex on");
    atSite(100, "fourth ", 4);
    trace.configure("--mutex off");
    trace.configure("--filter \"verbosity>=200\"");
    atSite(100, "rejected ", 5);
    trace.configure("--filter \"verbosity>=100\"");
    trace.disable();
    atSite(100, "off ", 6);
    trace.enable();
    atSite(100, "fifth ", 7);
    trace.setDestination(capture);

    const std::string text(site.bytes.data(), static_cast<std::size_t>(site.position));
    const std::size_t pending = text.find("pending [directComp");
    ASSERT_NE(std::string::npos, pending) << text;
    EXPECT_NE(std::string::npos, text.find("] third 3\n", pending));
    EXPECT_NE(std::string::npos, text.find("] fourth 4\n"));
    EXPECT_EQ(std::string::npos, text.find("rejected"));
    EXPECT_EQ(std::string::npos, text.find("off 6"));
    EXPECT_NE(std::string::npos, text.find("] fifth 7\n"));
}

// The state the sites inline lies where the engine keeps it, and a client
// buffer's as its destination keeps it (both are part of the binary interface).
TEST_F(SiteDirectLine, SiteStateLiesAtItsPinnedPlaces)
{
    internal::tTraceSiteState& state = internal::siteState(trace);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(internal::kSiteStateOffsetInEngine),
              reinterpret_cast<char*>(&state) - reinterpret_cast<char*>(&trace));
    EXPECT_EQ(tTraceTestAccess::lineBuffer(trace), state.lineBuffer);

    tClientBuffer site(64);
    tCTFTraceDestination destination(site.bytes.data(), site.position, 64);
    trace.setDestination(destination);
    internal::tClientBuffer* const client = state.directDestination;
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(internal::kClientBufferOffsetInDestination),
              reinterpret_cast<char*>(client) - reinterpret_cast<char*>(&destination));
    EXPECT_EQ(site.bytes.data(), client->buffer);
    EXPECT_EQ(&site.position, client->position);
    EXPECT_EQ(63, client->limit);
    trace.setDestination(capture);
    EXPECT_EQ(nullptr, state.directDestination);
}

// A destination derived from the client-buffer class gets every chunk through
// its own put.
class tCountingBuffer final : public tCTFTraceDestination {
public:
    using tCTFTraceDestination::put;
    using tCTFTraceDestination::tCTFTraceDestination;
    iTraceDestination& put(const char* text) override
    {
        ++chunks;
        return tCTFTraceDestination::put(text);
    }
    int chunks = 0;
};

// The engine copies a chunk into a client's buffer of the library's own kind
// itself; the buffer must end as the destination's put leaves it (a derived
// class gets every chunk through put), also for chunks that hold a terminator
// and near the buffer's end.
TEST_F(SiteDirectLine, EngineChunksEndAsTheDestinationsPutLeavesThem)
{
    std::string withTerminators(600, 't');
    withTerminators[10] = '\0';
    withTerminators[280] = '\0';
    withTerminators[590] = '\0';
    auto lines = [this, &withTerminators] {
        for (int i = 0; i < 3; ++i) trace.putPrefix("c", kVersion, 7, "f.cpp", 100).put("plain ").put(i).endl();
        trace.put("ab\0cd", 5).endl();
        trace.put("after a terminator").endl();
        trace.put(withTerminators.c_str(), 300).endl();
        trace.put(withTerminators.c_str(), 600).put(" end").endl();
        trace.put(std::string(250, 'p').c_str())
            .put(withTerminators.c_str() + 5, 10)
            .put(std::string(300, 'q').c_str());
        trace.endl();
        trace.put('\0').put("char").endl();
        trace.put("clean again").endl();
        trace.put(std::string(700, 'z').c_str()).endl();
    };
    for (std::size_t size : {std::size_t{4096}, std::size_t{300}, std::size_t{40}}) {
        SCOPED_TRACE(size);
        tClientBuffer own(size);
        tClientBuffer derived(size);
        {
            tCTFTraceDestination destination(own.bytes.data(), own.position, static_cast<long>(size));
            trace.setDestination(destination);
            own.position = 0;
            lines();
            trace.setDestination(capture);
        }
        {
            tCountingBuffer destination(derived.bytes.data(), derived.position, static_cast<long>(size));
            trace.setDestination(destination);
            derived.position = 0;
            lines();
            trace.setDestination(capture);
        }
        EXPECT_EQ(derived.position, own.position);
        EXPECT_EQ(std::string(derived.bytes.begin(), derived.bytes.end()),
                  std::string(own.bytes.begin(), own.bytes.end()));
    }
}

TEST_F(SiteDirectLine, DerivedDestinationsGetEveryChunkThroughTheirPut)
{
    tClientBuffer site(4096);
    tCountingBuffer destination(site.bytes.data(), site.position, 4096);
    trace.setDestination(destination);
    site.position = 0;
    destination.chunks = 0;
    for (int i = 0; i < 5; ++i) atSite(100, "counted ", i);
    EXPECT_EQ(5, destination.chunks);
    trace.setDestination(capture);
    EXPECT_NE(std::string::npos, std::string(site.bytes.data()).find("] counted 4\n"));
}

}  // namespace

namespace {

TEST_F(SiteDirectLine, ShortestNumbersGoStraightIntoTheBuffer)
{
    EXPECT_TRUE(expectSameAsEngine(4096, 0, "ratio=", tShortest{0.1}, " min=", tShortest{-2.2250738585072014e-308},
                                   " f=", tShortest{0.1f}, " n=", 7));
    // Near the buffer's end the number needs room for its longest text; with
    // less the engine writes the rest of the line and cuts it.
    for (long room = 60; room <= 90; room += 3) {
        SCOPED_TRACE(room);
        expectSameAsEngine(4096, 4096 - room, "x=", tShortest{-2.2250738585072014e-308}, " y=", 7);
    }
}

}  // namespace
