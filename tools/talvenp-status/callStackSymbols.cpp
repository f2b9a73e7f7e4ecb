#include "callStackSymbols.h"

#include <talvenp/callStack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace nTALVEN100;

namespace {

const char* gSearchPath = nullptr;
bool gCrash = false;

const char kPrefix[] = "talvenp: ";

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
    std::printf("Fatal signal %s\n", header.c_str());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const tReportFrame& frame = frames[i];
        const tReportModule* module = nullptr;
        for (const tReportModule& candidate : modules)
            if (candidate.name == frame.module) module = &candidate;
        if (module == nullptr) {
            std::printf("#%zu 0x%llX %s\n", i, frame.address, frame.module.empty() ? "?" : frame.module.c_str());
            continue;
        }
        char line[2048];
        renderModuleFrame(static_cast<u32>(i), frame.address, module->path.c_str(), module->buildId.data(),
                          static_cast<u32>(module->buildId.size()), frame.offset, i == 0, gSearchPath, line,
                          sizeof line);
        std::fputs(line, stdout);
    }
}

}  // namespace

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

int printCrashReports(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "talvenp-status: cannot open '%s'\n", path);
        return 2;
    }
    unsigned reports = 0;
    bool inside = false;
    std::string header;
    std::vector<tReportFrame> frames;
    std::vector<tReportModule> modules;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = line.find(kPrefix);
        if (at == std::string::npos) continue;
        const std::string text = line.substr(at + sizeof kPrefix - 1);
        if (text.rfind("fatal signal ", 0) == 0) {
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
    if (reports == 0) {
        std::fprintf(stderr, "talvenp-status: '%s' holds no fatal signal report\n", path);
        return 1;
    }
    return 0;
}

std::string symbolisedCallStack(const tStatus2& status)
{
    char text[16384];
    renderCallStack(status, text, sizeof text, gSearchPath);
    // Frames with a module: the stream carried module identity.
    return std::strstr(text, "+0x") != nullptr ? std::string(text) : std::string();
}
