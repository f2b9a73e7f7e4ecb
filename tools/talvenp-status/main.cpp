// talvenp-status: reads the statuses kept in an object stream (written with
// tStatus2::writeExternal, for instance through a tFileObjectWriter) and prints
// each of them.
//
//   talvenp-status [--json] FILE
//
// FILE is a regular file, a pipe or FIFO, or "-" for standard input. Without
// options each status is printed as "Status N:", its text form and the report
// of its description through the English translator. With --json each status is
// one JSON object on a line of its own:
//
//   {"status":N,"code":C,"component":"...","file":"...","line":L,
//    "stack":["0x...",... ten addresses],"report":["first line",...]}
//
// A status without origin has null for component, file and line and an empty
// stack; one without description an empty report. When the report could not be
// made whole, "reportStatus" gives the code that stopped it.
//
// What the stream holds reaches the terminal escaped: a control character as
// \xNN (newlines and tabs of the text form and the report stay), a C1 control
// as \u0080 to \u009F, a byte that is not UTF-8 as \xNN; an unpaired surrogate
// of a wide text becomes U+FFFD. In JSON every control character is \u00XX and
// a byte that is not UTF-8, like an unpaired surrogate, U+FFFD.
//
// Exit codes: 0 every status was read; 1 the input is not a status stream, or is
// truncated or corrupt (what could be read before is printed); 2 the input
// cannot be opened or read, the output cannot be written (printing stops at the
// first failed write), or the command line is wrong.
#include <talvenp/talvenp.h>

#include "callStackSymbols.h"
#include "englishTranslator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace nTALVEN100;

namespace {

// ---------------------------------------------------------------------------
// The input.

// A reader over a regular file from a starting offset, fetching as it goes.
class tDescriptorReader final : public nQZORB100::tObjectReaderBase {
public:
    tDescriptorReader(int descriptor, off_t start, std::size_t size) noexcept : _descriptor(descriptor), _start(start)
    {
        _reset(size);
    }

protected:
    bool _fetch(std::size_t position, nQZORB100::tByte* destination, std::size_t count) noexcept override
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n =
                ::pread(_descriptor, destination + done, count - done, _start + static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int _descriptor;
    off_t _start;
};

// A pipe holds no size to fetch from; what it brings is read whole first, up to this.
constexpr std::size_t kMaxPipeBytes = std::size_t{256} << 20;

struct tInput {
    ~tInput()
    {
        reader.reset();
        if (descriptor > 2) ::close(descriptor);
    }
    int descriptor = -1;
    std::string bytes;   // what a pipe brought
    bool whole = false;  // bytes holds the whole input
    std::unique_ptr<nQZORB100::iObjectReader> reader;
};

// Reads a pipe or FIFO to its end; false when it fails or brings too much. Its
// descriptor may be non-blocking (it was opened so, or standard input is).
bool readToEnd(int descriptor, std::string& bytes, const char** failure)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
        if (n > 0) {
            if (bytes.size() + static_cast<std::size_t>(n) > kMaxPipeBytes) {
                *failure = "holds more than 256 MiB";
                return false;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{descriptor, POLLIN, 0};
            if (::poll(&wait, 1, -1) >= 0 || errno == EINTR) continue;
        }
        *failure = "cannot be read";
        return false;
    }
}

// How long a named FIFO is waited for a writer before it reads as empty.
constexpr int kWriterWaitMilliseconds = 1000;

// Opens the input; 0, or the exit code after saying why not. A FIFO is opened
// without waiting for a writer: without one it reads as empty after a second.
int openInput(const char* path, tInput& input)
{
    const bool standardInput = std::strcmp(path, "-") == 0;
    const char* shown = standardInput ? "standard input" : path;
    if (standardInput) {
        input.descriptor = STDIN_FILENO;
    } else {
        do {
            input.descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (input.descriptor < 0 && errno == EINTR);
        if (input.descriptor < 0) {
            std::fprintf(stderr, "talvenp-status: cannot open '%s': %s\n", shown, std::strerror(errno));
            return 2;
        }
    }
    struct stat info {};
    if (::fstat(input.descriptor, &info) != 0) {
        std::fprintf(stderr, "talvenp-status: cannot open '%s': %s\n", shown, std::strerror(errno));
        return 2;
    }
    // A regular file that reports no size may still hold bytes (the files of
    // /proc and /sys do): it is read to its end as a pipe is.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // Standard input is read from where it stands, as other tools do.
        off_t start = standardInput ? ::lseek(input.descriptor, 0, SEEK_CUR) : 0;
        if (start < 0 || start > info.st_size) start = 0;
        input.reader = std::make_unique<tDescriptorReader>(input.descriptor, start,
                                                           static_cast<std::size_t>(info.st_size - start));
        return 0;
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode)) {
        // A named FIFO whose writer has not opened it yet is given a moment:
        // until a writer comes, the kernel reports neither data nor its end.
        if (!standardInput && S_ISFIFO(info.st_mode)) {
            pollfd wait{input.descriptor, POLLIN, 0};
            while (::poll(&wait, 1, kWriterWaitMilliseconds) < 0 && errno == EINTR) {
            }
        }
        const char* failure = nullptr;
        if (!readToEnd(input.descriptor, input.bytes, &failure)) {
            std::fprintf(stderr, "talvenp-status: '%s' %s\n", shown, failure);
            return 2;
        }
        input.whole = true;
        input.reader = std::make_unique<nQZORB100::tMemoryObjectReader>(input.bytes.data(), input.bytes.size());
        return 0;
    }
    const char* what = S_ISDIR(info.st_mode)      ? "is a directory"
                       : isatty(input.descriptor) ? "is a terminal"
                                                  : "is not a regular file or a pipe";
    std::fprintf(stderr, "talvenp-status: '%s' %s\n", shown, what);
    return 2;
}

// ---------------------------------------------------------------------------
// Texts from the stream, made safe to show.

// A byte that is not part of valid UTF-8, kept apart from the code points.
constexpr u32 kStrayByte = 0x80000000u;
constexpr u32 kReplacement = 0xFFFD;

// UTF-8 to code points; a byte that begins no valid sequence stays a stray byte.
std::u32string decodeUtf8(const char* text, std::size_t length)
{
    std::u32string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        const unsigned char lead = bytes[i];
        unsigned extra = lead < 0x80                    ? 0
                         : lead >= 0xC2 && lead <= 0xDF ? 1
                         : lead >= 0xE0 && lead <= 0xEF ? 2
                         : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                        : 4;
        u32 c = extra == 0 ? lead : extra == 1 ? lead & 0x1Fu : extra == 2 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = extra < 4 && i + extra < length;
        for (unsigned k = 1; valid && k <= extra; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (bytes[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr u32 kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (valid && (c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) valid = false;
        if (!valid) {
            out.push_back(kStrayByte | lead);
            ++i;
            continue;
        }
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
std::u32string decodeUtf16(const char16_t* text, std::size_t length)
{
    std::u32string out;
    for (std::size_t i = 0; i < length; ++i) {
        u32 c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<u32>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        out.push_back(c);
    }
    return out;
}

void appendUtf8(std::string& out, u32 c)
{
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

void appendHex(std::string& out, const char* prefix, u32 value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.append(prefix);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

bool isControl(u32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// For a terminal: control characters and stray bytes escaped; newlines and tabs
// stay where the text's layout is kept.
void appendForTerminal(std::string& out, const std::u32string& text, bool keepLayout)
{
    for (const u32 c : text) {
        if ((c & kStrayByte) != 0)
            appendHex(out, "\\x", c & 0xFF, 2);
        else if (keepLayout && (c == '\n' || c == '\t'))
            out.push_back(static_cast<char>(c));
        else if (c >= 0x80 && c <= 0x9F)
            appendHex(out, "\\u", c, 4);
        else if (isControl(c))
            appendHex(out, "\\x", c, 2);
        else
            appendUtf8(out, c);
    }
}

// A JSON string, quotes included.
void appendJsonString(std::string& out, const std::u32string& text)
{
    out.push_back('"');
    for (const u32 c : text) {
        if ((c & kStrayByte) != 0)
            appendUtf8(out, kReplacement);
        else if (c == '"' || c == '\\')
            out.append({'\\', static_cast<char>(c)});
        else if (isControl(c))
            appendHex(out, "\\u", c, 4);
        else
            appendUtf8(out, c);
    }
    out.push_back('"');
}

void appendJsonString(std::string& out, const char* text)
{
    appendJsonString(out, decodeUtf8(text, std::strlen(text)));
}

// ---------------------------------------------------------------------------
// What a status shows, gathered once for every output format.

struct tStatusFields {
    unsigned index = 0;  // from 1, in stream order
    i32 code = 0;
    bool hasOrigin = false;
    std::string component;
    std::string file;
    u32 line = 0;
    u64 stack[10] = {};
    std::string frames;  // the stack symbolised, when the stream carried module identity
    bool hasDescription = false;
    std::u32string report;  // the report as the translator made it
    i32 reportStatus = 0;   // the code that stopped the report, when it is incomplete
};

// A name field as stored: up to its terminator, never past the field.
std::string field(const char* text, std::size_t size)
{
    return text != nullptr ? std::string(text, strnlen(text, size)) : std::string();
}

tStatusFields gather(const tStatus2& status, unsigned index)
{
    tStatusFields fields;
    fields.index = index;
    fields.code = status.getCode();
    const iStatus2Implementation* origin = status.getImplementation();
    if (origin == nullptr) return fields;
    fields.hasOrigin = true;
    fields.component = field(origin->getComponentName(), 24);
    fields.file = field(origin->getFileName(), 101);
    fields.line = origin->getLineNumber();
    origin->getCallStack64(fields.stack);
    fields.frames = symbolisedCallStack(status);

    const iStatus2Description* attached = origin->getDescription();
    i32 code = 0;
    const auto* description = attached != nullptr ? checkedCast<tStatus2Description>(attached, code) : nullptr;
    if (description == nullptr) return fields;
    fields.hasDescription = true;
    talvenpExample::tEnglishTranslator translator;
    tWideString report;
    tStatus2 reportStatus;
    description->generateReport(translator, report, reportStatus);
    fields.report = decodeUtf16(report.data(), report.size());
    if (reportStatus.isFatal()) fields.reportStatus = reportStatus.getCode();
    return fields;
}

// The report's lines: split at its newlines (the English translator's item separator).
std::vector<std::u32string> reportLines(const std::u32string& report)
{
    std::vector<std::u32string> lines;
    if (report.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = report.find(U'\n', start);
        lines.push_back(report.substr(start, end == std::u32string::npos ? std::u32string::npos : end - start));
        if (end == std::u32string::npos) return lines;
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------
// The output formats, one function each.

// The status's text form, escaped: the layout of the form stays, and within the
// names taken from the stream every control character is escaped, newlines too.
void appendTextForm(std::string& out, const tStatus2& status, const tStatusFields& fields)
{
    char buffer[4096];
    status.toString(buffer, sizeof buffer);
    const std::string text(buffer);
    // Where each name stands: after its label, which the text form writes before
    // anything that came from the stream could contain it.
    struct tSpan {
        std::size_t start = std::string::npos;
        std::size_t length = 0;
    } spans[2];
    std::size_t from = 0;
    const std::pair<const char*, const std::string*> names[] = {{"\n\tComponent Name = ", &fields.component},
                                                                {"\n\tFile Name = ", &fields.file}};
    for (int i = 0; i < 2 && fields.hasOrigin; ++i) {
        const std::size_t label = text.find(names[i].first, from);
        if (label == std::string::npos) break;
        const std::size_t start = label + std::strlen(names[i].first);
        if (text.compare(start, names[i].second->size(), *names[i].second) != 0) break;
        spans[i] = {start, names[i].second->size()};
        from = start + names[i].second->size();
    }
    std::size_t position = 0;
    for (const tSpan& span : spans) {
        if (span.start == std::string::npos) continue;
        appendForTerminal(out, decodeUtf8(text.data() + position, span.start - position), true);
        appendForTerminal(out, decodeUtf8(text.data() + span.start, span.length), false);
        position = span.start + span.length;
    }
    appendForTerminal(out, decodeUtf8(text.data() + position, text.size() - position), true);
}

void printText(const tStatus2& status, const tStatusFields& fields)
{
    std::string out = "Status " + std::to_string(fields.index) + ":";
    appendTextForm(out, status, fields);
    out.push_back('\n');
    if (!fields.frames.empty()) {
        out.append("Call stack:\n");
        appendForTerminal(out, decodeUtf8(fields.frames.data(), fields.frames.size()), true);
    }
    if (fields.hasDescription) {
        out.append("Report:\n");
        appendForTerminal(out, fields.report, true);
        out.push_back('\n');
        if (fields.reportStatus != 0)
            out.append("(the report is incomplete: status " + std::to_string(fields.reportStatus) + ")\n");
    }
    writeOutput(out);
}

void printJson(const tStatus2&, const tStatusFields& fields)
{
    std::string out = "{\"status\":" + std::to_string(fields.index) + ",\"code\":" + std::to_string(fields.code);
    if (fields.hasOrigin) {
        out.append(",\"component\":");
        appendJsonString(out, fields.component.c_str());
        out.append(",\"file\":");
        appendJsonString(out, fields.file.c_str());
        out.append(",\"line\":" + std::to_string(fields.line));
    } else {
        out.append(",\"component\":null,\"file\":null,\"line\":null");
    }
    out.append(",\"stack\":[");
    for (int i = 0; fields.hasOrigin && i < 10; ++i) {
        char address[24];
        std::snprintf(address, sizeof address, "\"0x%llX\"", static_cast<unsigned long long>(fields.stack[i]));
        if (i > 0) out.push_back(',');
        out.append(address);
    }
    out.push_back(']');
    if (!fields.frames.empty()) {
        out.append(",\"frames\":[");
        std::size_t start = 0;
        for (bool first = true; start < fields.frames.size(); first = false) {
            std::size_t end = fields.frames.find('\n', start);
            if (end == std::string::npos) end = fields.frames.size();
            if (!first) out.push_back(',');
            appendJsonString(out, decodeUtf8(fields.frames.data() + start, end - start));
            start = end + 1;
        }
        out.push_back(']');
    }
    out.append(",\"report\":[");
    const std::vector<std::u32string> lines = reportLines(fields.report);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendJsonString(out, lines[i]);
    }
    out.push_back(']');
    if (fields.reportStatus != 0) out.append(",\"reportStatus\":" + std::to_string(fields.reportStatus));
    out.append("}\n");
    writeOutput(out);
}

using tPrinter = void (*)(const tStatus2&, const tStatusFields&);

// ---------------------------------------------------------------------------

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

int usage()
{
    std::fprintf(stderr,
                 "usage: talvenp-status [--json] [--search-path DIRS] FILE\n"
                 "       talvenp-status --crash [--search-path DIRS] TRACEFILE\n"
                 "Prints the statuses kept in an object stream file with their reports;\n"
                 "FILE - reads standard input. --json prints one JSON object a status.\n"
                 "--crash symbolises the fatal signal reports of a trace file.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    argc = takeCallStackOptions(argc, argv);
    if (crashReportMode()) {
        // A trace file is opened as a status file is: a FIFO is not waited for
        // without end, and what is neither a file nor a pipe is refused.
        if (argc != 2 || argv[1][0] == '\0') return usage();
        tInput input;
        if (const int failed = openInput(argv[1], input); failed != 0) return failed;
        const char* shown = std::strcmp(argv[1], "-") == 0 ? "standard input" : argv[1];
        return printCrashReports(shown, input.descriptor, input.whole ? &input.bytes : nullptr);
    }
    tPrinter print = &printText;
    const char* path = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (options && std::strcmp(argument, "--") == 0)
            options = false;
        else if (options && std::strcmp(argument, "--json") == 0)
            print = &printJson;
        else if (options && argument[0] == '-' && argument[1] != '\0')
            return usage();
        else if (path == nullptr && argument[0] != '\0')
            path = argument;
        else
            return usage();
    }
    if (path == nullptr) return usage();

    tInput input;
    if (const int failed = openInput(path, input); failed != 0) return failed;
    nQZORB100::iObjectReader& reader = *input.reader;
    const char* shown = std::strcmp(path, "-") == 0 ? "standard input" : path;
    if (reader.getRemainingSize() == 0) {
        std::fprintf(stderr, "talvenp-status: '%s' is empty: not a status stream\n", shown);
        return 1;
    }
    unsigned count = 0;
    while (reader.getRemainingSize() > 0) {
        tStatus2 status;
        i32 code = 0;
        status.readExternal(reader, code);
        if (code < 0) {
            outputWritten();
            std::fprintf(stderr, "talvenp-status: '%s': %s (status %d after %u status%s)\n", shown,
                         describeFailure(code, count == 0), static_cast<int>(code), count, count == 1 ? "" : "es");
            return 1;
        }
        print(status, gather(status, ++count));
        if (outputFailed()) break;
    }
    return outputWritten() ? 0 : 2;
}
