// talvenp-status: reads the statuses kept in an object stream file (written with
// tStatus2::writeExternal through a tFileObjectWriter) and prints, for each, its
// text form and the report of its description through the English translator.
//
//   talvenp-status FILE
//
// Exit codes: 0 every status was read; 1 the file is not a status stream, or is
// truncated or corrupt (what could be read before is printed); 2 the file cannot
// be opened or the command line is wrong.
#include <talvenp/talvenp.h>

#include "callStackSymbols.h"
#include "englishTranslator.h"

#include <cstdio>
#include <string>

using namespace nTALVEN100;

namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(const tWideString& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        u32 c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<u32>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// What a failed read means to a reader of the file.
const char* describeFailure(i32 code, bool first)
{
    switch (code) {
    case nQZORB100::kOrbStatusTypeMismatch:
        return first ? "not a status stream" : "corrupt: a value of the wrong type";
    case nQZORB100::kOrbStatusEndOfData:
        return "truncated: the stream ends inside a status";
    case nQZORB100::kOrbStatusCountExceedsData:
        return "corrupt: a count larger than the data left";
    case nQZORB100::kOrbStatusIoFailed:
        return "the file cannot be read";
    case kStatusOutOfMemory:
        return "out of memory";
    default:
        return "corrupt";
    }
}

void printStatus(const tStatus2& status, unsigned index)
{
    char text[4096];
    status.toString(text, sizeof text);
    std::printf("Status %u:%s\n", index, text);
    printCallStackSymbols(status);

    const iStatus2Implementation* origin = status.getImplementation();
    const iStatus2Description* attached = origin != nullptr ? origin->getDescription() : nullptr;
    if (attached == nullptr) return;
    i32 code = 0;
    const auto* description = checkedCast<tStatus2Description>(attached, code);
    if (description == nullptr) return;
    talvenpExample::tEnglishTranslator translator;
    tWideString report;
    tStatus2 reportStatus;
    description->generateReport(translator, report, reportStatus);
    std::printf("Report:\n%s\n", utf8(report).c_str());
    if (reportStatus.isFatal())
        std::printf("(the report is incomplete: status %d)\n", static_cast<int>(reportStatus.getCode()));
}

}  // namespace

int main(int argc, char** argv)
{
    argc = takeCallStackOptions(argc, argv);
    if (argc == 2 && crashReportMode()) return printCrashReports(argv[1]);
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: talvenp-status [--search-path DIRS] FILE\n"
                             "       talvenp-status --crash [--search-path DIRS] TRACEFILE\n"
                             "Prints the statuses kept in an object stream file with their reports.\n");
        return 2;
    }
    const char* path = argv[1];
    i32 code = 0;
    nQZORB100::tFileObjectReader reader(path, code);
    if (code < 0) {
        std::fprintf(stderr, "talvenp-status: cannot open '%s'\n", path);
        return 2;
    }
    if (reader.getRemainingSize() == 0) {
        std::fprintf(stderr, "talvenp-status: '%s' is empty: not a status stream\n", path);
        return 1;
    }
    unsigned count = 0;
    while (reader.getRemainingSize() > 0) {
        tStatus2 status;
        code = 0;
        status.readExternal(reader, code);
        if (code < 0) {
            std::fprintf(stderr, "talvenp-status: '%s': %s (status %d after %u status%s)\n", path,
                         describeFailure(code, count == 0), static_cast<int>(code), count, count == 1 ? "" : "es");
            return 1;
        }
        printStatus(status, ++count);
    }
    return 0;
}
