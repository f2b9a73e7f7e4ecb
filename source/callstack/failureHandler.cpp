#include <qzpal/callstack.h>
#include <qzpal/sync.h>
#include <talvenp/failureHandler.h>
#include <talvenp/iTraceDestination.h>

#include "callstack/moduleIdentity.h"
#include "callstack/processMaps.h"
#include "package/initOrder.h"
#include "trace/traceDestinationInstances.h"
#include "trace/traceStatics.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace nTALVEN100 {

// ---------------------------------------------------------------------------
// The trace mutex, taken by the handler with a bounded wait.

bool tTraceStaticObjects::takeLineMutexForFailure(u32 self, u32 milliseconds) noexcept
{
    tTrace& trace = engine;
    if (trace.mutex.load(std::memory_order_relaxed) == 0) return false;
    iSync* sync = trace.mutexObject.load(std::memory_order_acquire);
    if (sync == nullptr || trace.mutexOwner.load(std::memory_order_relaxed) == self) return false;
    for (u32 waited = 0; waited <= milliseconds; ++waited) {
        if (sync->tryWait(nullptr)) return true;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void tTraceStaticObjects::releaseLineMutexForFailure() noexcept
{
    if (iSync* sync = engine.mutexObject.load(std::memory_order_acquire)) sync->release(nullptr);
}

namespace {

using nCallStack::tModule;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr u32 kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr u32 kCaptured = 64;  // frames taken from the handler's own stack walk
constexpr u32 kReported = 32;  // frames of the interrupted code written
constexpr u32 kModules = 16;
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr u32 kMutexWaitMilliseconds = 200;
// The stack the walk through the signal frame needs, with a margin: it takes
// about 6 KiB on x86-64.
constexpr std::uintptr_t kUnwindingRoom = 10 * 1024;

struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gInstalled{false};
// The thread writing a report, 0 when none is.
std::atomic<long> gReporter{0};

// ---------------------------------------------------------------------------
// Text without the C library's formatting.

class tLine {
public:
    void put(const char* text) noexcept
    {
        while (*text != '\0' && _length < kRoom) _text[_length++] = *text++;
    }
    void putHex(u64 value) noexcept
    {
        char digits[16];
        u32 count = 0;
        do {
            const u32 digit = static_cast<u32>(value & 15);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
            value >>= 4;
        } while (value != 0);
        put("0x");
        while (count > 0 && _length < kRoom) _text[_length++] = digits[--count];
    }
    void putDecimal(u64 value) noexcept
    {
        char digits[20];
        u32 count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && _length < kRoom) _text[_length++] = digits[--count];
    }
    void putBytes(const std::uint8_t* bytes, u32 count) noexcept
    {
        static const char kDigits[] = "0123456789abcdef";
        for (u32 i = 0; i < count && _length + 2 <= kRoom; ++i) {
            _text[_length++] = kDigits[bytes[i] >> 4];
            _text[_length++] = kDigits[bytes[i] & 15];
        }
    }
    // Ends the line and hands it over.
    void send() noexcept;

private:
    // Room for the text; the line end comes after it.
    static constexpr std::size_t kRoom = 600;
    char _text[kRoom + 3];
    std::size_t _length = 0;
};

// Standard error may be a pipe that nobody drains or whose reader has gone:
// a line waits for room at most kStandardErrorWaitMilliseconds, and once a
// wait ran out the rest of the report is not written there; a pipe without a
// reader is not written to (the write would raise SIGPIPE and end the process
// by that signal instead of the fault's). Only the reporting thread uses this.
constexpr int kStandardErrorWaitMilliseconds = 100;
bool gStandardErrorStalled = false;

bool standardErrorTakesALine() noexcept
{
    if (gStandardErrorStalled) return false;
    for (;;) {
        pollfd out{STDERR_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, kStandardErrorWaitMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (out.revents & POLLOUT) != 0)
            return true;
        if (ready == 0) gStandardErrorStalled = true;
        return false;
    }
}

void writeAll(int descriptor, const char* text, std::size_t length) noexcept
{
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Where the lines of a report go: the current trace destination. The debugger
// output and a trace file are written with write(2), as their own writers would
// (a file's lines end with carriage return and line feed); any other destination
// gets the line through its put.
void tLine::send() noexcept
{
    iTraceDestination* destination = tTrace::getInstance().getDestination();
    const int file = tTraceDestinationInstances::fileDescriptorOf(destination);
    if (file >= 0) {
        _text[_length++] = '\r';
        _text[_length++] = '\n';
        // A file at the size limit would end the process by SIGXFSZ instead
        // of the fault's signal: only what fits below it is written.
        writeAll(file, _text, tTraceDestinationInstances::fitBelowFileSizeLimit(file, _length));
    } else if (destination == nullptr || destination == &tPALTraceDestination::getInstance()) {
        _text[_length++] = '\n';
        // A line is shorter than PIPE_BUF: a pipe that has room takes it whole.
        if (standardErrorTakesALine()) writeAll(STDERR_FILENO, _text, _length);
    } else {
        _text[_length++] = '\n';
        _text[_length] = '\0';
        destination->put(_text);
    }
    _length = 0;
}

const char* signalName(int signal) noexcept
{
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV (segmentation fault)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGFPE:
            return "SIGFPE (arithmetic exception)";
        case SIGABRT:
            return "SIGABRT (abort)";
        default:
            return "unknown signal";
    }
}

// ---------------------------------------------------------------------------

using nCallStack::tMapping;
using nCallStack::tMapsBuffers;
using nCallStack::tMapsReader;

// The buffers of the reader: only the reporting thread reads the mappings, and
// one reader at a time.
tMapsBuffers gMapsBuffers;

// The readable mapping that holds address; false when none does.
bool readableRange(std::uintptr_t address, std::uintptr_t& low, std::uintptr_t& high) noexcept
{
    tMapsReader maps(gMapsBuffers);
    tMapping mapping;
    while (maps.next(mapping)) {
        if (address < mapping.start || address >= mapping.end) continue;
        if (mapping.permissions[0] != 'r') return false;
        low = mapping.start;
        high = mapping.end;
        return true;
    }
    return false;
}

// The program headers of the module being identified; like the maps
// reader's buffers, only the reporting thread uses them.
ElfW(Phdr) gModuleHeaders[64];

// The module of a mapped object from its ELF header, mapped readable at
// [start, end): the load bias and the build ID.
void identifyModule(std::uintptr_t start, std::uintptr_t end, tModule& module) noexcept
{
    module.bias = start;
    module.buildIdLength = 0;
    u32 count = 0;
    const void* mapped = nCallStack::programHeadersAt(start, end, count);
    if (mapped == nullptr) return;
    ElfW(Phdr)* const headers = gModuleHeaders;
    if (count > 64) count = 64;
    std::memcpy(headers, mapped, count * sizeof headers[0]);
    std::uintptr_t lowest = ~std::uintptr_t{0};
    for (u32 h = 0; h < count; ++h)
        if (headers[h].p_type == PT_LOAD && headers[h].p_vaddr < lowest) lowest = headers[h].p_vaddr;
    if (lowest == ~std::uintptr_t{0}) return;
    module.bias = start - (lowest & ~std::uintptr_t{4095});
    // Only notes that lie in the mapping of the header are read.
    for (u32 h = 0; h < count; ++h) {
        if (headers[h].p_type != PT_NOTE) continue;
        const std::uintptr_t note = module.bias + headers[h].p_vaddr;
        if (note < start || note > end || headers[h].p_memsz > end - note) headers[h].p_type = PT_NULL;
    }
    module.buildIdLength = nCallStack::buildIdOfLoadedObject(module.bias, headers, count, module.buildId);
}

struct tReportModules {
    u32 count = 0;
    tModule modules[kModules];
    std::uint8_t moduleOf[kReported];
};

// What a report works with lies here rather than on the stack: the handler
// runs on whatever alternate stack the thread has, which may be small (the C
// library's SIGSTKSZ is 8 KiB), and only the thread that holds gReporter
// reports.
struct tReportMemory {
    std::uintptr_t captured[kCaptured];
    std::uintptr_t frames[kReported];
    tReportModules modules;
    tLine line;
};
tReportMemory gReportMemory;

void findModules(const std::uintptr_t* frames, u32 frameCount, tReportModules& out) noexcept
{
    for (u32 i = 0; i < frameCount; ++i) out.moduleOf[i] = nCallStack::kNoModule;
    tMapsReader maps(gMapsBuffers);
    tMapping mapping;
    // The mapping at offset 0 of the object last seen: its ELF header.
    std::uintptr_t headerStart = 0, headerEnd = 0;
    u64 headerInode = 0;
    while (maps.next(mapping)) {
        if (mapping.inode != 0 && mapping.offset == 0 && mapping.permissions[0] == 'r') {
            headerStart = mapping.start;
            headerEnd = mapping.end;
            headerInode = mapping.inode;
        }
        if (mapping.permissions[2] != 'x') continue;
        u32 index = nCallStack::kNoModule;
        for (u32 i = 0; i < frameCount; ++i) {
            if (frames[i] < mapping.start || frames[i] >= mapping.end || out.moduleOf[i] != nCallStack::kNoModule)
                continue;
            if (index == nCallStack::kNoModule) {
                if (out.count == kModules) return;
                index = out.count++;
                tModule& module = out.modules[index];
                std::size_t n = 0;
                for (; mapping.path[n] != '\0'; ++n) module.path[n] = mapping.path[n];
                module.path[n] = '\0';
                if (mapping.inode != 0 && mapping.inode == headerInode)
                    identifyModule(headerStart, headerEnd, module);
                else {
                    module.bias = static_cast<std::uintptr_t>(mapping.start - mapping.offset);
                    module.buildIdLength = 0;
                }
            }
            out.moduleOf[i] = static_cast<std::uint8_t>(index);
        }
    }
}

// ---------------------------------------------------------------------------
// The interrupted code's stack.

struct tInterrupted {
    std::uintptr_t pc, sp, fp;
};

tInterrupted interruptedRegisters(const void* context) noexcept
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return {static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP])};
#elif defined(__aarch64__)
    return {static_cast<std::uintptr_t>(uc->uc_mcontext.pc), static_cast<std::uintptr_t>(uc->uc_mcontext.sp),
            static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29])};
#elif defined(__i386__)
    return {static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EBP])};
#elif defined(__s390x__)
    // The instruction address is in the program status word; r15 is the stack
    // pointer and r11 the frame pointer where one is kept.
    return {static_cast<std::uintptr_t>(uc->uc_mcontext.psw.addr),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[15]),
            static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[11])};
#else
    (void)uc;
    return {0, 0, 0};
#endif
}

__attribute__((no_sanitize_address)) std::uintptr_t readWord(std::uintptr_t address) noexcept
{
    std::uintptr_t word;
    std::memcpy(&word, reinterpret_cast<const void*>(address), sizeof word);
    return word;
}

// Whether the stack the handler runs on has room for the walk of its own stack
// through the signal frame, which reads frame information and takes several
// KiB. Only an alternate stack can be told; on one that is short of room the
// frame pointers are followed instead.
bool roomForUnwinding() noexcept
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) == 0) return true;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto low = reinterpret_cast<std::uintptr_t>(current.ss_sp);
    return here > low && here - low >= kUnwindingRoom;
}

// The frames of the interrupted code: its pc first, then return addresses. The
// walk of the handler's own stack passes the signal frame and meets the pc
// there; the frames before it are the handler's. When it does not, the frame
// pointers are followed from the interrupted frame, within the readable mapping
// that holds them.
u32 interruptedFrames(const tInterrupted& registers, std::uintptr_t* frames) noexcept
{
    std::uintptr_t* const captured = gReportMemory.captured;
    const u32 count = roomForUnwinding() ? palGetCallStack(kCaptured, 0, captured) : 0;
    for (u32 i = 0; i < count; ++i) {
        if (captured[i] != registers.pc) continue;
        u32 n = 0;
        for (; n < kReported && i + n < count; ++n) frames[n] = captured[i + n];
        return n;
    }
    u32 n = 0;
    frames[n++] = registers.pc;
    std::uintptr_t low = 0, high = 0;
    std::uintptr_t fp = registers.fp;
    if (!readableRange(fp, low, high)) return n;
    while (n < kReported && fp >= low && fp <= high - 2 * sizeof(std::uintptr_t) && fp % sizeof(std::uintptr_t) == 0) {
        const std::uintptr_t next = readWord(fp);
        const std::uintptr_t returnAddress = readWord(fp + sizeof(std::uintptr_t));
        if (returnAddress == 0) break;
        frames[n++] = returnAddress;
        if (next <= fp) break;
        fp = next;
    }
    return n;
}

void report(int signal, const siginfo_t* info, const void* context) noexcept
{
    const long thread = syscall(SYS_gettid);
    const tInterrupted registers = interruptedRegisters(context);
    std::uintptr_t* const frames = gReportMemory.frames;
    const u32 frameCount = interruptedFrames(registers, frames);
    tReportModules& modules = gReportMemory.modules;
    modules.count = 0;
    findModules(frames, frameCount, modules);

    const bool locked = tTraceStaticObjects::takeLineMutexForFailure(static_cast<u32>(thread), kMutexWaitMilliseconds);
    gStandardErrorStalled = false;
    tLine& line = gReportMemory.line;
    line.put("talvenp: fatal signal ");
    line.put(signalName(signal));
    line.put(", fault address ");
    line.putHex(reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
    line.put(", thread ");
    line.putDecimal(static_cast<u64>(thread));
    line.send();
    for (u32 i = 0; i < frameCount; ++i) {
        line.put("talvenp: #");
        line.putDecimal(i);
        line.put(" ");
        line.putHex(frames[i]);
        if (modules.moduleOf[i] != nCallStack::kNoModule) {
            const tModule& module = modules.modules[modules.moduleOf[i]];
            line.put(" ");
            line.put(module.path[0] != '\0' ? nCallStack::moduleName(module.path) : "?");
            line.put("+");
            line.putHex(frames[i] - module.bias);
        } else {
            line.put(" ?");
        }
        line.send();
    }
    for (u32 m = 0; m < modules.count; ++m) {
        const tModule& module = modules.modules[m];
        line.put("talvenp: module ");
        line.put(module.path[0] != '\0' ? nCallStack::moduleName(module.path) : "?");
        line.put(" build-id ");
        if (module.buildIdLength != 0)
            line.putBytes(module.buildId, module.buildIdLength);
        else
            line.put("-");
        line.put(" path ");
        line.put(module.path);
        line.send();
    }
    line.put("talvenp: end of fatal signal report");
    line.send();
    if (locked) tTraceStaticObjects::releaseLineMutexForFailure();
}

u32 signalIndex(int signal) noexcept
{
    for (u32 i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal) return i;
    return kSignalCount;
}

void onFatalSignal(int signal, siginfo_t* info, void* context) noexcept
{
    const int savedErrno = errno;
    const long self = syscall(SYS_gettid);
    long idle = 0;
    if (gReporter.compare_exchange_strong(idle, self)) {
        report(signal, info, context);
        gReporter.store(0);
    } else if (idle != self) {
        // Another thread is writing its report: give it time to end it.
        for (u32 i = 0; i < 2000 && gReporter.load() != 0; ++i) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    // The previous handler again, and the signal once more: a fault the kernel
    // raised recurs when the faulting instruction runs again on return; a signal
    // that was sent (abort, kill) is sent again and arrives on return.
    const u32 index = signalIndex(signal);
    if (index < kSignalCount) sigaction(signal, &gPrevious[index], nullptr);
    if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) syscall(SYS_tgkill, getpid(), self, signal);
    errno = savedErrno;
}

// The alternate stacks this library made, one for each thread that asked,
// each given back when its thread ends. A key's destructor does that rather
// than a thread_local object's: the C library keeps a library whose
// thread_local objects have destructors loaded for good. The key goes when
// the library is unloaded; stacks of threads still running then stay theirs.
// Each stack is a mapping of its own, which whoever takes the thread's
// alternate stack down later (a sanitizer's runtime at thread exit) can unmap.
pthread_once_t gStackKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t gStackKey;
bool gStackKeyMade = false;

void releaseThreadStack(void* memory) noexcept
{
    if (memory == nullptr) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    munmap(memory, kAlternateStackSize);
}

void makeStackKey() noexcept { gStackKeyMade = pthread_key_create(&gStackKey, releaseThreadStack) == 0; }

// At unload: the calling thread's stack goes, and the key with it.
void dropStackKey() noexcept
{
    if (!gStackKeyMade) return;
    void* memory = pthread_getspecific(gStackKey);
    pthread_setspecific(gStackKey, nullptr);
    releaseThreadStack(memory);
    pthread_key_delete(gStackKey);
    gStackKeyMade = false;
}

bool environmentAsks() noexcept
{
    const char* value = secure_getenv("QZM_FAILURE_HANDLER");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Installs the handler at load when the environment asks for it, and takes it
// away at unload, before the code it runs goes.
struct tFailureHandlerAtLoad {
    tFailureHandlerAtLoad() noexcept
    {
        if (environmentAsks()) installFailureHandler();
    }
    ~tFailureHandlerAtLoad()
    {
        uninstallFailureHandler();
        dropStackKey();
    }
    tFailureHandlerAtLoad(const tFailureHandlerAtLoad&) = delete;
    tFailureHandlerAtLoad& operator=(const tFailureHandlerAtLoad&) = delete;
};
TALVEN_INIT(TALVEN_INIT_PRIORITY_TRACE + 10) tFailureHandlerAtLoad gAtLoad;

}  // namespace

bool useFailureHandlerStack() noexcept
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kAlternateStackSize)
        return true;
    pthread_once(&gStackKeyOnce, makeStackKey);
    if (!gStackKeyMade) return false;
    void* memory = pthread_getspecific(gStackKey);
    if (memory == nullptr) {
        memory =
            mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return false;
        if (pthread_setspecific(gStackKey, memory) != 0) {
            munmap(memory, kAlternateStackSize);
            return false;
        }
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    return sigaltstack(&stack, nullptr) == 0;
}

bool installFailureHandler() noexcept
{
    useFailureHandlerStack();
    if (gInstalled.exchange(true)) return true;
    // The runtime's unwinder loads what it needs on its first walk; that walk
    // happens here rather than in the handler.
    std::uintptr_t warm[4];
    palGetCallStack(4, 0, warm);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (u32 i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
    return true;
}

void uninstallFailureHandler() noexcept
{
    if (!gInstalled.exchange(false)) return;
    for (u32 i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
            current.sa_sigaction == onFatalSignal)
            sigaction(kSignals[i], &gPrevious[i], nullptr);
    }
}

}  // namespace nTALVEN100
