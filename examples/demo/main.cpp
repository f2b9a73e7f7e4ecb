// talvenp demo: a small "pump" component that shows the three services.
//
//   1. Traced scopes and trace lines through the site macros; the trace goes
//      where QZM_TRACE_CONFIG sends it (standard error by default).
//   2. A contract check in the "warning" category that fails: the assertion
//      line is traced and the program goes on.
//   3. A status recorded with a description of several reportable kinds, its
//      text form, English report and readable call stack, kept in a stream file.
//
//   talvenp-demo [STATUS-FILE]  (talvenp-demo.status) | --crash (a child crashes)
// Its own lines go to standard output, the trace to its destination.
#define TALVEN_COMPONENT_NAME "pump"
#define TALVEN_COMPONENT_VERSION tSSVersion(1, 2, 0, tSSVersion::kPhaseFinal, 7)

#include <talvenp/talvenp.h>

#include "englishTranslator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

// What the items of the pump's descriptions are (the usage types).
enum : i32 { kCannotStart = 1, kRequestedRate, kAllowedRates, kValveState, kDevice, kSupplyLine };
// The pump's properties (for the enum-property reportable).
enum : i32 { kPropertyValve = 10 };
enum : i32 { kValveClosed = 0, kValveOpen = 1, kValveJammed = 2 };

// UTF-16 report text as UTF-8 for the terminal (the demo's texts are ASCII).
std::string narrow(const tWideString& text)
{
    std::string result;
    for (tWideChar unit : text) result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return result;
}

class tPump {
public:
    // Starts the pump at a rate; fails when the rate is beyond the limit.
    __attribute__((noinline)) void start(u32 rate, tStatus2& status)
    {
        TALVEN_TRACE_SCOPE(100, "tPump::start");
        TALVEN_TRACE_LINE(100, "rate=", rate, " limit=", kLimit);
        prime(status);
        // A soft expectation: the "warning" category reports and goes on.
        TALVEN_CHECK("warning", rate <= kLimit);
        if (rate > kLimit) {
            status.setCode(-4711, TALVEN_COMPONENT_NAME, __FILE__, __LINE__);
            describe(rate, status);
        }
        TALVEN_TRACE_LINE(100, "status ", status.getCode());
    }

private:
    static constexpr u32 kLimit = 1500;

    void prime(tStatus2& status)
    {
        TALVEN_TRACE_SCOPE(100, "tPump::prime");
        for (u32 stroke = 1; stroke <= 2; ++stroke) {
            TALVEN_LOOP_INVARIANT("default", stroke <= 2);
            TALVEN_TRACE_LINE(100, "stroke ", stroke);
            // A detail line: verbosity 50 is below the default filter ">=100".
            TALVEN_TRACE_PREFIX(50).put("valve mask ").put(0xA0 | stroke, 16).endl();
        }
        TALVEN_ENSURE("default", status.isNotFatal());
    }

    // Explains the failure: a heading, numbers and a range, an enumerated
    // property, a GUID, and the product's messages by ID.
    void describe(u32 rate, tStatus2& status)
    {
        tStatus2 build;
        tStatus2Description description(build);
        description.addHeader(kCannotStart, build);
        description.addReportItem(kRequestedRate, tIntrinsicTypeReportable<u32>(rate, build), build);
        description.addReportItem(kAllowedRates, tBoundedRangeReportable<u32>(100, kLimit, build), build);
        description.addReportItem(kValveState, tEnumPropertyReportable(kPropertyValve, kValveJammed, build), build);
        const nQZORB100::tByte node[8] = {0x8A, 0x1B, 0x00, 0x0C, 0x29, 0x3D, 0x4E, 0x5F};
        description.addReportItem(kDevice, tGUIDReportable(nQZORB100::tGUID(0x6F9619FF, 0x8B86, 0xD011, node), build),
                                  build);
        tVector<i32> messages;
        messages.push_back(100);
        messages.push_back(101);
        description.addReportItem(kSupplyLine, tStringProxyReportable(messages, "pump::tMessages", build), build);
        description.addNewline(build);
        if (build.isNotFatal()) status.setDescription(description);
    }

public:
    // A pump whose valve driver is gone: the call goes through a null pointer.
    __attribute__((noinline)) int jam() { return *_valveRegister + 1; }

private:
    static int* volatile _valveRegister;
};

int* volatile tPump::_valveRegister = nullptr;

// The product's messages, found by the string-proxy reportable by class name.
class tMessages : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tMessages, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        switch (stringID) {
            case 100:
                return tWideString(u"pressure too low");
            case 101:
                return tWideString(u"check the supply valve");
            default:
                return tWideString(u"(unknown message)");
        }
    }
};

talvenpExample::tEnglishTranslator makeTranslator()
{
    talvenpExample::tEnglishTranslator translator;
    translator.setUsageTypeLabel(kCannotStart, u"The pump cannot start");
    translator.setUsageTypeLabel(kRequestedRate, u"Requested rate");
    translator.setUsageTypeLabel(kAllowedRates, u"Allowed rates");
    translator.setUsageTypeLabel(kValveState, u"Valve");
    translator.setUsageTypeLabel(kDevice, u"Device");
    translator.setUsageTypeLabel(kSupplyLine, u"Supply line");
    translator.setPropertyName(kPropertyValve, u"valve");
    translator.setEnumValueName(kPropertyValve, kValveClosed, u"closed");
    translator.setEnumValueName(kPropertyValve, kValveOpen, u"open");
    translator.setEnumValueName(kPropertyValve, kValveJammed, u"jammed");
    return translator;
}

// The report of the description a status carries ("" when it has none).
std::string reportOf(const tStatus2& status)
{
    const iStatus2Implementation* origin = status.getImplementation();
    const iStatus2Description* attached = origin != nullptr ? origin->getDescription() : nullptr;
    i32 code = 0;
    const auto* description = attached != nullptr ? checkedCast<tStatus2Description>(attached, code) : nullptr;
    if (description == nullptr) return "";
    tWideString report;
    tStatus2 reportStatus;
    description->generateReport(makeTranslator(), report, reportStatus);
    return narrow(report);
}

// Whether a status read back from a stream is the one written: the same code,
// origin, call stack and report.
bool sameStatus(const tStatus2& a, const tStatus2& b)
{
    const iStatus2Implementation* x = a.getImplementation();
    const iStatus2Implementation* y = b.getImplementation();
    if (a.getCode() != b.getCode() || (x == nullptr) != (y == nullptr)) return false;
    if (x == nullptr) return true;
    u64 xStack[iStatus2Implementation::kCallStackDepth];
    u64 yStack[iStatus2Implementation::kCallStackDepth];
    x->getCallStack64(xStack);
    y->getCallStack64(yStack);
    return std::strcmp(x->getComponentName(), y->getComponentName()) == 0 &&
           std::strcmp(x->getFileName(), y->getFileName()) == 0 && x->getLineNumber() == y->getLineNumber() &&
           std::memcmp(xStack, yStack, sizeof xStack) == 0 && reportOf(a) == reportOf(b);
}

// --crash: a child process installs the failure handler and jams the pump; the
// handler's report goes to the trace file, which talvenp-status --crash reads.
int crashDemo()
{
    const char* traceFile = "talvenp-demo-crash.out";
    tTrace::getInstance().configure("--destination file talvenp-demo-crash.out overwrite");
    std::printf("== crash: a child process jams the pump; its trace goes to %s\n", traceFile);
    const pid_t child = fork();
    if (child == 0) {
        // The report goes to the trace file; what else may be printed on the
        // child's death (an emulator's notice) stays out of the demo's output.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        installFailureHandler();
        tPump pump;
        std::_Exit(pump.jam());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    if (WIFSIGNALED(status))
        std::printf("== the child ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        std::printf("== the child ended with exit code %d\n", WEXITSTATUS(status));
    return 0;
}

}  // namespace

TALVEN_REGISTER_CLASS(tMessages, "pump::tMessages")

int main(int argc, char** argv)
{
    // The trace goes to standard error unbuffered; keep the demo's own lines in step.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::strcmp(argv[1], "--crash") == 0) return crashDemo();
    const char* statusFile = argc > 1 ? argv[1] : "talvenp-demo.status";

    const char* traceConfig = std::getenv("QZM_TRACE_CONFIG");
    std::printf("== trace (QZM_TRACE_CONFIG %s)\n", traceConfig != nullptr ? traceConfig : "unset");
    tPump pump;
    tStatus2 status;
    pump.start(1800, status);

    // The text form; its file name is the source path as compiled, and the
    // addresses differ from run to run.
    char text[2048];
    status.toString(text, sizeof text);
    std::size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\t')) text[--end] = '\0';
    std::printf("== status%s\n", text);
    std::printf("== report\n%s", reportOf(status).c_str());
    // The same call stack as a person reads it: function, file and line where
    // the program has debug information, module and offset everywhere.
    char stack[8192];
    renderCallStack(status, stack, sizeof stack);
    std::printf("== call stack\n%s", stack);

    // Keep the status in a stream file, then read it back as another program would.
    i32 code = 0;
    {
        nQZORB100::tFileObjectWriter writer(statusFile, false, code);
        status.writeExternal(writer, code);
        writer.close(code);
    }
    tStatus2 readBack;
    {
        nQZORB100::tFileObjectReader reader(statusFile, code);
        readBack.readExternal(reader, code);
    }
    if (code < 0) {
        std::printf("== stream file %s: failed (status %d)\n", statusFile, static_cast<int>(code));
        return 1;
    }
    const bool same = sameStatus(status, readBack);
    std::printf("== stream file %s: written, read back %s\n", statusFile, same ? "equal" : "DIFFERENT");
    return same ? 0 : 1;
}
