// The engine remembers the verdict and the prefix of lines begun by direct
// calls of putPrefix. Every line it begins from what it remembers must stay
// byte for byte and chunk for chunk what its general path writes, under every
// configuration, and a change of the configuration or of the caller's texts
// must be seen at the very next line.
#include <gtest/gtest.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tTrace.h>

#include "support/traceCapture.h"
#include "trace/traceLineMemo.h"

#include <cctype>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

constexpr tSSVersion kVersion(1, 8, 0, tSSVersion::kPhaseFinal, 0);
constexpr tSSVersion kOtherVersion(2, 0, 0, tSSVersion::kPhaseFinal, 3);
constexpr const char* kFile = "c:\\src\\foo.cpp";

// Lines of every kind, each more than once, so that the later ones can be
// begun from what the earlier ones left.
void writeScript(tTrace& t)
{
    const std::string longName(60, 'n');
    const std::string longPath = std::string(200, 'd') + "/deep.cpp";
    const std::string chunkFiller(230, 'x');
    const std::string longMessage(300, 'y');
    // The same address, holding another name from one pass to the next.
    char changing[8] = "compA";
    for (int pass = 0; pass < 3; ++pass) {
        for (int again = 0; again < 2; ++again) {
            t.putPrefix("myComp", kVersion, 123, kFile, 100).put("plain ").put(pass).endl();
            t.putPrefix("myComp", kVersion, 123, kFile, 50).put("rejected by its level").endl();
            t.putPrefix("myComp", kVersion, 300, kFile, 100).put("line 300").endl();
            t.putPrefix("other", kVersion, 123, kFile, 100).put("another component").endl();
            t.putPrefix("myComp", kOtherVersion, 123, kFile, 100).put("another version").endl();
            t.putPrefix(static_cast<const char*>(changing), kVersion, 20, "foo.cpp", 100).put("changing name").endl();
        }
        changing[4] = static_cast<char>('B' + pass);
        // The same texts at other addresses.
        const std::string name = "myComp";
        const std::string file = kFile;
        t.putPrefix(name.c_str(), kVersion, 123, file.c_str(), 100).put("copied texts").endl();
        // Scopes: entry lines indent the lines after them, exit lines undo it,
        // and an exit at level 0 stays at 0.
        for (int again = 0; again < 2; ++again) {
            t.putPrefix("myComp", kVersion, 10, "a/b\\c.cpp", 100, tTrace::kTraceBlockEntry).put("enter").endl();
            t.putPrefix("myComp", kVersion, 11, "a/b\\c.cpp", 100).put("inside").endl();
            t.putPrefix("myComp", kVersion, 10, "a/b\\c.cpp", 100, tTrace::kTraceBlockEntry).put("enter 2").endl();
            t.putPrefix("myComp", kVersion, 11, "a/b\\c.cpp", 100).put("inside 2").endl();
            t.putPrefix("myComp", kVersion, 11, "a/b\\c.cpp", 50, tTrace::kTraceBlockExit).put("leave 2").endl();
            t.putPrefix("myComp", kVersion, 13, "a/b\\c.cpp", 100, tTrace::kTraceBlockExit).put("leave").endl();
            t.putPrefix("myComp", kVersion, 13, "a/b\\c.cpp", 100, tTrace::kTraceBlockExit).put("at 0").endl();
            t.putPrefix("myComp", kVersion, 14, "a/b\\c.cpp", 50, tTrace::kTraceBlockEntry).put("rejected").endl();
            t.putPrefix("myComp", kVersion, 14, "a/b\\c.cpp", 50, tTrace::kTraceBlockExit).put("rejected").endl();
        }
        for (int again = 0; again < 2; ++again) {
            // Cut by the width, or pushing the bracket out.
            t.putPrefix(longName.c_str(), kVersion, 21, "foo.cpp", 100).put("long name").endl();
            // A field holding a newline ends a chunk inside the prefix.
            t.putPrefix("my\nComp", kVersion, 22, "foo.cpp", 100).put("newline in the name").endl();
            // Text waiting before the prefix; then so much that the prefix
            // crosses the end of a chunk.
            t.put("before ").putPrefix("myComp", kVersion, 123, kFile, 100).put("after").endl();
            t.put(chunkFiller.c_str()).putPrefix("myComp", kVersion, 123, kFile, 100).put("crosses").endl();
            // A line longer than one chunk.
            t.putPrefix("myComp", kVersion, 123, kFile, 100).put(longMessage.c_str()).endl();
            t.putPrefix(static_cast<const char*>(nullptr), kVersion, 24, static_cast<const char*>(nullptr), 100)
                .put("no texts")
                .endl();
            // Texts longer than what is remembered of them.
            t.putPrefix("myComp", kVersion, 25, longPath.c_str(), 100).put("long path").endl();
        }
    }
}

// Time fields make numbers of other lengths on every run, and so other
// paddings: each run of digits and each run of hyphens is compared as one mark.
std::string withoutNumbers(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        const char c = digit ? '#' : text[i];
        if ((c == '#' || c == '-') && !out.empty() && out.back() == c) continue;
        out += c;
    }
    return out;
}

struct tConfiguration {
    const char* options;
    bool timed;
};

const tConfiguration kConfigurations[] = {
    {"", false},
    {"--compname off --linenumber off --filename off", false},
    {"--prefixwidth 0", false},
    {"--prefixwidth 0 --truncation off", false},
    {"--prefixwidth 1", false},
    {"--prefixwidth 12", false},
    {"--prefixwidth 90 --compver on --verbosity on", false},
    {"--truncation off --filepath on", false},
    {"--indent off", false},
    {"--filter \"verbosity>=100 && linenumber<200\"", false},
    {"--filter \"compname==myComp\"", false},
    {"--filter \"compname!=myComp || verbosity<60\"", false},
    {"--filter \"compver==1.8.0f0\"", false},
    {"--verbosity", false},
    {"--threadid", false},
    {"--filter \"threadid>0 && verbosity>=100\"", false},
    {"--mutex on", false},
    {"--off", false},
    {"--timestamp --timedelta --prefixwidth 0 --truncation off", true},
    {"--timedelta", true},
};

class TraceLineMemo : public talvenpTest::tTraceTest {
protected:
    void TearDown() override
    {
        tLineMemoTable::enabled = true;
        tTraceTest::TearDown();
    }

    // The chunks of the whole script under each configuration in turn, with or
    // without what the engine remembers; the configurations follow one another
    // without a reset of the engine in between.
    std::vector<std::vector<std::string>> run(bool remembering)
    {
        talvenpTest::resetTraceEngine(&capture);
        tLineMemoTable::enabled = remembering;
        std::vector<std::vector<std::string>> chunks;
        for (const tConfiguration& c : kConfigurations) {
            trace.configure(talvenpTest::kTraceDefaults);
            trace.configure(c.options);
            capture.clear();
            writeScript(trace);
            chunks.push_back(capture.chunks);
            if (c.timed) {
                // The digits of a time field vary in number from line to line
                // (on a slow machine, an emulator, more so), and with them where
                // the buffer fills: the chunks are compared as one text.
                std::string text;
                for (const std::string& chunk : chunks.back()) text += chunk;
                chunks.back().assign(1, withoutNumbers(text));
            }
            chunks.back().push_back("nesting " + std::to_string(trace.getNestingLevel()));
        }
        trace.configure(talvenpTest::kTraceDefaults);
        return chunks;
    }
};

TEST_F(TraceLineMemo, EveryLineIsWhatTheGeneralPathWrites)
{
    const auto general = run(false);
    const auto remembered = run(true);
    ASSERT_EQ(general.size(), remembered.size());
    for (std::size_t i = 0; i < general.size(); ++i) {
        SCOPED_TRACE(kConfigurations[i].options);
        EXPECT_EQ(general[i], remembered[i]);
    }
    // Something was written, and the script's lines under the defaults: the
    // plain line itself, which crosses no chunk.
    EXPECT_FALSE(general[0].empty());
    EXPECT_EQ("[myComp--123--foo.cpp" + std::string(28, '-') + "] plain 0\n", general[0][0]);
}

TEST_F(TraceLineMemo, RepeatedLinesAreBegunFromWhatIsRemembered)
{
    // Otherwise the comparison above would only compare the general path
    // with itself.
    trace.putPrefix("myComp", kVersion, 123, kFile, 100).put("a").endl();
    trace.putPrefix("myComp", kVersion, 123, kFile, 50).put("b").endl();
    const u64 generation = tTrace::generation();
    int prefixes = 0;
    int rejections = 0;
    for (const tLineMemo& entry : tLineMemoTable::entries) {
        prefixes += entry.line.prefixAt.load() == generation ? 1 : 0;
        rejections += entry.line.rejectedAt.load() == generation ? 1 : 0;
    }
    EXPECT_EQ(1, prefixes);
    EXPECT_EQ(1, rejections);

    // The texts are compared, not their addresses: the same address holding
    // another name writes that name.
    char name[8] = "first";
    const char* const at = name;
    trace.putPrefix(at, kVersion, 40, kFile, 100).put("1").endl();
    trace.putPrefix(at, kVersion, 40, kFile, 100).put("2").endl();
    name[0] = 'F';
    trace.putPrefix(at, kVersion, 40, kFile, 100).put("3").endl();
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[2].find("[first--40--foo.cpp-")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("[First--40--foo.cpp-")) << lines[3];
}

TEST_F(TraceLineMemo, LinesIntoAClientBufferAreThoseOfTheGeneralPath)
{
    // A client's buffer takes the chunks straight from the engine.
    std::vector<std::string> texts;
    for (const bool remembering : {false, true}) {
        std::vector<char> data(1 << 16, '\0');
        long position = 0;
        tCTFTraceDestination client(data.data(), position, static_cast<long>(data.size()));
        talvenpTest::resetTraceEngine(&client);
        tLineMemoTable::enabled = remembering;
        writeScript(trace);
        texts.emplace_back(data.data(), static_cast<std::size_t>(position));
        talvenpTest::resetTraceEngine(&capture);
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_GT(texts[0].size(), 1000u);
}

}  // namespace
