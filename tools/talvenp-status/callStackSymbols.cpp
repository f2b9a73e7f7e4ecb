/*
 * Turns the raw addresses of fatal signal reports in a trace text, and of a status's call stack,
 * into symbolised frames. takeCallStackOptions has to run first, since it sets the mode and the
 * search path that the later calls use. For a trace, tLineReader yields lines, printCrashReports
 * collects the frames and modules of one report, and printReport matches them by module name and
 * renders them. Output goes through writeOutput, which keeps the first failure in a shared
 * variable; callers poll outputFailed to stop early and call outputWritten at the end to flush and
 * report.
 */
#include "callStackSymbols.h"

#include <talvenp/callStack.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nTALVEN100;

namespace {

// Points into argv and is not a copy; null while --search-path was not given.
const char* gSearchPath = nullptr;
bool gCrash = false;

// An array and not a pointer, so that sizeof gives its length: 10 with the terminating null, hence
// the "- 1" where it is skipped.
const char kPrefix[] = "talvenp: ";

// The reason the first write to standard output that failed did; 0 while none did.
int gOutputError = 0;

// One module line of a report. The name is the key that tReportFrame::module refers to; buildId
// stays empty when the line has "-" or text that is not hexadecimal.
struct tReportModule {
    std::string name;
    std::string path;
    std::vector<unsigned char> buildId;
};

struct tReportFrame {
    unsigned long long address = 0;
    std::string module;  // empty: none
    unsigned long long offset = 0;
};

// Takes two digits a byte, "1aF0" giving 1A and F0. One pair that strtoul cannot read whole
// discards everything, so a damaged ID is treated as none and not as a shorter one.
std::vector<unsigned char> fromHex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return {};
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// "#n 0xADDR module+0xOFFSET" or "#n 0xADDR ?".
bool parseFrame(const std::string& text, tReportFrame& frame)
{
    const std::size_t space = text.find(' ');
    if (text.empty() || text[0] != '#' || space == std::string::npos) return false;
    const std::size_t next = text.find(' ', space + 1);
    frame.address = std::strtoull(text.c_str() + space + 1, nullptr, 16);
    if (next == std::string::npos) return true;
    const std::string where = text.substr(next + 1);
    // Searched from the right because a name may hold '+' itself: "libstdc++.so.6+0x1F" splits
    // into "libstdc++.so.6" and 0x1F. A frame without this part is still valid and keeps its
    // address.
    const std::size_t plus = where.rfind("+0x");
    if (plus == std::string::npos) return true;
    frame.module = where.substr(0, plus);
    frame.offset = std::strtoull(where.c_str() + plus + 1, nullptr, 16);
    return true;
}

// "module NAME build-id HEX path PATH".
bool parseModule(const std::string& text, tReportModule& module)
{
    const std::size_t id = text.find(" build-id ");
    // Starts at the build ID so that " path " within the module's name is not taken for the label.
    // The offsets 7, 10 and 6 below are the lengths of "module ", " build-id " and " path ".
    const std::size_t path = text.find(" path ", id == std::string::npos ? 0 : id);
    if (text.rfind("module ", 0) != 0 || id == std::string::npos || path == std::string::npos) return false;
    module.name = text.substr(7, id - 7);
    const std::string hex = text.substr(id + 10, path - id - 10);
    if (hex != "-") module.buildId = fromHex(hex);
    module.path = text.substr(path + 6);
    return true;
}

void printReport(const std::string& header, const std::vector<tReportFrame>& frames,
                 const std::vector<tReportModule>& modules)
{
    std::string out = "Fatal signal " + header + "\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const tReportFrame& frame = frames[i];
        const tReportModule* module = nullptr;
        // There is no early exit, so of several modules with one name the last is used.
        for (const tReportModule& candidate : modules)
            if (candidate.name == frame.module) module = &candidate;
        if (module == nullptr) {
            char line[64];
            std::snprintf(line, sizeof line, "#%zu 0x%llX ", i, frame.address);
            out.append(line).append(frame.module.empty() ? "?" : frame.module).push_back('\n');
            continue;
        }
        char line[2048];
        renderModuleFrame(static_cast<u32>(i), frame.address, module->path.c_str(), module->buildId.data(),
                          static_cast<u32>(module->buildId.size()), frame.offset, i == 0, gSearchPath, line,
                          sizeof line);
        out.append(line);
    }
    writeOutput(out);
}

}  // namespace

// Moves the arguments it does not take down within argv, which is sound because kept never passes
// i. {prog, --crash, F} becomes {prog, F} and 2 is returned. A --search-path without a value after
// it stays, for the caller to refuse.
int takeCallStackOptions(int argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crash") == 0) {
            gCrash = true;
        } else if (std::strcmp(argv[i], "--search-path") == 0 && i + 1 < argc) {
            gSearchPath = argv[++i];
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    return kept;
}

bool crashReportMode() { return gCrash; }

namespace {

// The lines of a trace text, from a descriptor or from memory. A line longer
// than kMaxLine is cut there and the rest of it skipped: a report line is far
// shorter, and a text without line ends (a corrupt file) then costs no more
// memory than one such line.
class tLineReader {
public:
    static constexpr std::size_t kMaxLine = std::size_t{64} << 10;

    // When bytes is not null the descriptor is never read. Neither is owned: the string must
    // outlive the reader, and the descriptor is not closed here.
    tLineReader(int descriptor, const std::string* bytes) noexcept : _descriptor(descriptor), _bytes(bytes) {}

    // The next line without its line end; false at the end of the text or when
    // it cannot be read (error() then says why).
    bool next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            // A last line without a line end is still returned, because any is set by then; the
            // call after it returns false.
            if (_next == _end && !_refill()) return any;
            any = true;
            const char* begin = _data + _next;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', _end - _next));
            // Without a newline the whole rest of the chunk is taken and the loop refills, so a
            // line may span several chunks.
            const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - begin) : _end - _next;
            if (line.size() < kMaxLine) line.append(begin, std::min(length, kMaxLine - line.size()));
            _next += length;
            if (newline != nullptr) {
                ++_next;
                return true;
            }
        }
    }

    // The reason a read failed; 0 when none did.
    int error() const noexcept { return _error; }

private:
    bool _refill() noexcept
    {
        if (_bytes != nullptr) {
            if (_data != nullptr) return false;  // the whole text was taken once
            _data = _bytes->data();
            _next = 0;
            _end = _bytes->size();
            return _end > 0;
        }
        for (;;) {
            const ssize_t n = ::read(_descriptor, _chunk, sizeof _chunk);
            if (n < 0 && errno == EINTR) continue;
            // The end of the input and a failure both return false; only the stored errno tells
            // them apart.
            if (n < 0) _error = errno;
            if (n <= 0) return false;
            _data = _chunk;
            _next = 0;
            _end = static_cast<std::size_t>(n);
            return true;
        }
    }

    int _descriptor;
    const std::string* _bytes;
    // Points into _bytes or _chunk; the unread part runs from _next up to _end.
    const char* _data = nullptr;
    std::size_t _next = 0;
    std::size_t _end = 0;
    int _error = 0;
    char _chunk[65536];
};

}  // namespace

int printCrashReports(const char* shown, int descriptor, const std::string* bytes)
{
    // The reader holds a 64 KiB chunk, so it is kept off the stack.
    const auto reader = std::make_unique<tLineReader>(descriptor, bytes);
    unsigned reports = 0;
    bool inside = false;
    std::string header;
    std::vector<tReportFrame> frames;
    std::vector<tReportModule> modules;
    std::string line;
    while (reader->next(line) && !outputFailed()) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The prefix may stand anywhere in the line; whatever comes before it is dropped.
        const std::size_t at = line.find(kPrefix);
        if (at == std::string::npos) continue;
        const std::string text = line.substr(at + sizeof kPrefix - 1);
        if (text.rfind("fatal signal ", 0) == 0) {
            // A report cut off before its end line is printed when the next one starts, or after
            // the loop when the text ends.
            if (inside) printReport(header, frames, modules), ++reports;
            inside = true;
            header = text.substr(13);
            frames.clear();
            modules.clear();
        } else if (!inside) {
            continue;
        } else if (text == "end of fatal signal report") {
            printReport(header, frames, modules);
            ++reports;
            inside = false;
        } else if (tReportFrame frame; parseFrame(text, frame)) {
            frames.push_back(frame);
        } else if (tReportModule module; parseModule(text, module)) {
            modules.push_back(module);
        }
    }
    if (inside) printReport(header, frames, modules), ++reports;
    // Comes before the other outcomes, so a failed write gives 2 even when reports were found.
    if (!outputWritten()) return 2;
    if (reader->error() != 0) {
        std::fprintf(stderr, "talvenp-status: '%s' cannot be read: %s\n", shown, std::strerror(reader->error()));
        return 2;
    }
    if (reports == 0) {
        std::fprintf(stderr, "talvenp-status: '%s' holds no fatal signal report\n", shown);
        return 1;
    }
    return 0;
}

void writeOutput(const std::string& text)
{
    if (gOutputError != 0) return;
    // fwrite need not set errno when it fails; clearing it keeps an old value from being taken for
    // the reason, and EIO stands in when there is none.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) gOutputError = errno != 0 ? errno : EIO;
}

bool outputWritten()
{
    if (gOutputError == 0) {
        errno = 0;
        // stdio buffers, so an error such as a full disk may show up only at this flush.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) gOutputError = errno != 0 ? errno : EIO;
    }
    if (gOutputError == 0) return true;
    std::fprintf(stderr, "talvenp-status: cannot write the output: %s\n", std::strerror(gOutputError));
    return false;
}

bool outputFailed() { return gOutputError != 0; }

std::string symbolisedCallStack(const tStatus2& status)
{
    char text[16384];
    renderCallStack(status, text, sizeof text, gSearchPath);
    // Frames with a module: the stream carried module identity.
    return std::strstr(text, "+0x") != nullptr ? std::string(text) : std::string();
}
