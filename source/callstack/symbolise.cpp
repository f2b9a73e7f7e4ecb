#include "callstack/symbolise.h"

#include <qzpal/memory.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if __has_include(<elfutils/libdwfl.h>)
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <dwarf.h>
#define TALVEN_HAVE_LIBDW_HEADERS 1
#endif

namespace nTALVEN100 {
namespace nCallStack {

namespace {

void copyText(char* field, std::size_t size, const char* text) noexcept
{
    std::size_t i = 0;
    for (; text != nullptr && i + 1 < size && text[i] != '\0'; ++i) field[i] = text[i];
    field[i] = '\0';
}

bool readAt(int descriptor, void* into, std::size_t size, u64 at) noexcept
{
    return pread(descriptor, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

bool isRegularFile(const char* path) noexcept
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

u32 buildIdOfFile(const char* path, std::uint8_t* buildId) noexcept
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    u32 found = 0;
    // A module of this process is an ELF file of the process's own class.
    ElfW(Ehdr) header;
    constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (readAt(descriptor, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == kOwnClass && header.e_phentsize == sizeof(ElfW(Phdr))) {
        for (u32 h = 0; h < header.e_phnum && found == 0; ++h) {
            ElfW(Phdr) segment;
            if (!readAt(descriptor, &segment, sizeof segment, header.e_phoff + u64{h} * sizeof segment)) break;
            if (segment.p_type != PT_NOTE || segment.p_filesz > 4096) continue;
            std::uint8_t notes[4096];
            const std::size_t noteBytes = static_cast<std::size_t>(segment.p_filesz);  // at most 4096
            if (!readAt(descriptor, notes, noteBytes, segment.p_offset)) continue;
            found = buildIdInNotes(notes, noteBytes, buildId);
        }
    }
    close(descriptor);
    return found;
}

namespace {

bool fileMatches(const char* path, const tModule& module) noexcept
{
    if (!isRegularFile(path)) return false;
    if (module.buildIdLength == 0) return true;
    std::uint8_t buildId[kMaxBuildIdLength];
    return buildIdOfFile(path, buildId) == module.buildIdLength &&
           std::memcmp(buildId, module.buildId, module.buildIdLength) == 0;
}

// Whether the recorded path names the module's file: an absolute one, or one
// relative to the working directory (a module loaded as "./plugin.so") whose
// build ID the file has, since the directory may have changed since the load.
bool recordedPathNamesTheFile(const tModule& module) noexcept
{
    if (module.path[0] == '/') return true;
    return module.buildIdLength != 0 && std::strchr(module.path, '/') != nullptr;
}

// The file of the module: its recorded path, else its file name or (with a
// build ID) any file of that build ID in the directories of the search path.
bool findModuleFile(const tModule& module, const char* searchPath, char* file, std::size_t size) noexcept
{
    if (recordedPathNamesTheFile(module) && fileMatches(module.path, module)) {
        copyText(file, size, module.path);
        return true;
    }
    const char* name = moduleName(module.path);
    for (const char* at = searchPath; at != nullptr && *at != '\0';) {
        const char* end = std::strchr(at, ':');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        char directory[1024];
        if (length > 0 && length < sizeof directory) {
            std::memcpy(directory, at, length);
            directory[length] = '\0';
            char candidate[2048];
            if (*name != '\0') {
                std::snprintf(candidate, sizeof candidate, "%s/%s", directory, name);
                if (fileMatches(candidate, module)) {
                    copyText(file, size, candidate);
                    return true;
                }
            }
            if (module.buildIdLength != 0) {
                if (DIR* listing = opendir(directory)) {
                    bool found = false;
                    while (dirent* entry = readdir(listing)) {
                        if (entry->d_name[0] == '.') continue;
                        std::snprintf(candidate, sizeof candidate, "%s/%s", directory, entry->d_name);
                        if (fileMatches(candidate, module)) {
                            copyText(file, size, candidate);
                            found = true;
                            break;
                        }
                    }
                    closedir(listing);
                    if (found) return true;
                }
            }
        }
        at = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

#ifdef TALVEN_HAVE_LIBDW_HEADERS

// How much stack a lookup takes. libdw reads a unit's line table with its
// working tables on the stack (about 150 KiB with elfutils 0.188); a lookup in
// a module whose session and units were read before takes some KiB, and the
// demangler some bytes for each character of a name. With less room left a
// frame shows less: no lines of units not read yet, a mangled name, or only
// module+offset, so that a thread with a small stack renders its call stacks
// without running out of stack.
constexpr std::size_t kLineTableRoom = 256 * 1024;
constexpr std::size_t kLookupRoom = 32 * 1024;
constexpr std::size_t kDemangleRoom = 16 * 1024;
constexpr std::size_t kDemangleRoomPerCharacter = 128;

// The bounds of the calling thread's own stack, asked once per thread (for the
// program's first thread the C library reads the process's memory map to tell
// them); low stays 0 while they cannot be had.
struct tThreadStack {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    bool asked = false;
};
thread_local tThreadStack tOwnStack;

const tThreadStack& ownStack() noexcept
{
    tThreadStack& stack = tOwnStack;
    if (stack.asked) return stack;
    stack.asked = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return stack;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        stack.low = reinterpret_cast<std::uintptr_t>(address);
        stack.high = stack.low + size;
    }
    pthread_attr_destroy(&attributes);
    return stack;
}

// The bytes left below the caller on the stack the thread runs on: its
// alternate signal stack when it runs there, else its own. All bits set when
// that cannot be told: the bounds cannot be had, or the caller runs on a stack
// of its own making (a coroutine's), which is then taken to be large enough,
// as before the room was measured.
__attribute__((noinline)) std::size_t stackRoom() noexcept
{
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    stack_t alternate;
    if (sigaltstack(nullptr, &alternate) == 0 && (alternate.ss_flags & SS_ONSTACK) != 0) {
        low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
        high = low + alternate.ss_size;
    } else {
        const tThreadStack& stack = ownStack();
        low = stack.low;
        high = stack.high;
    }
    if (low == 0 || here <= low || here > high) return ~std::size_t{0};
    return here - low;
}

// The entries of libdw this file calls, found when libdw is loaded.
struct tLibdw {
    decltype(&dwfl_begin) begin;
    decltype(&dwfl_end) end;
    decltype(&dwfl_report_begin) reportBegin;
    decltype(&dwfl_report_elf) reportElf;
    decltype(&dwfl_report_end) reportEnd;
    decltype(&dwfl_module_addrinfo) addrInfo;
    decltype(&dwfl_module_getsymtab) symbolCount;
    decltype(&dwfl_module_getsym_info) symbolInfo;
    decltype(&dwfl_module_getsrc) getSource;
    decltype(&dwfl_lineinfo) lineInfo;
    decltype(&dwfl_module_addrdie) addrDie;
    decltype(&dwfl_module_nextcu) nextUnit;
    decltype(&dwarf_getsrc_die) unitSource;
    decltype(&dwarf_lineno) lineNumber;
    decltype(&dwarf_linesrc) lineFile;
    decltype(&dwarf_child) child;
    decltype(&dwarf_siblingof) sibling;
    decltype(&dwarf_haspc) hasPc;
    decltype(&dwarf_tag) tag;
    decltype(&dwarf_attr) attribute;
    decltype(&dwarf_formudata) formUdata;
    decltype(&dwarf_getsrcfiles) sourceFiles;
    decltype(&dwarf_filesrc) fileSource;
    decltype(&dwarf_diename) dieName;
    decltype(&dwarf_attr_integrate) attributeIntegrate;
    decltype(&dwarf_formstring) formString;
    decltype(&dwfl_standard_find_debuginfo) findDebuginfo;
    decltype(&dwfl_build_id_find_elf) findElf;
    decltype(&dwfl_offline_section_address) sectionAddress;
};

// One module file, reported to a session of its own at bias 0, so that its
// addresses are the offsets in it.
// A function of the symbol table: where it starts, how long it is, its index.
struct tFunctionSymbol {
    u64 start;
    u64 size;
    u32 index;
};

enum : u32 { kUnitsRemembered = 32 };

struct tCachedModule {
    tModule identity;  // as asked for: path and build ID
    char file[1024];   // where it was found
    Dwfl* session;
    Dwfl_Module* module;
    // The table's functions by address, made on the first search of the
    // table (libdw's own search reads the whole table every time).
    tFunctionSymbol* functions;
    u32 functionCount;
    bool functionsMade;
    // The last units whose line tables libdw has read (and keeps): their
    // lines can be had on a small stack.
    const void* unitsRead[kUnitsRemembered];
    u32 nextUnit;
};

constexpr u32 kCacheSize = 16;

struct tState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool loaded = false;
    void* handle = nullptr;
    tLibdw api{};
    Dwfl_Callbacks callbacks{};
    tCachedModule cache[kCacheSize]{};
    u32 nextSlot = 0;

    ~tState()
    {
        for (tCachedModule& entry : cache) {
            if (entry.session != nullptr) api.end(entry.session);
            _memDelete(entry.functions);
        }
        if (handle != nullptr) dlclose(handle);
    }
};

tState gState;

template <class T>
bool find(void* handle, const char* name, T& entry) noexcept
{
    entry = reinterpret_cast<T>(dlsym(handle, name));
    return entry != nullptr;
}

// Under the lock.
bool loadLibdw() noexcept
{
    tState& s = gState;
    if (s.loaded) return s.handle != nullptr;
    s.loaded = true;
    void* handle = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    tLibdw& a = s.api;
    const bool complete =
        find(handle, "dwfl_begin", a.begin) && find(handle, "dwfl_end", a.end) &&
        find(handle, "dwfl_report_begin", a.reportBegin) && find(handle, "dwfl_report_elf", a.reportElf) &&
        find(handle, "dwfl_report_end", a.reportEnd) && find(handle, "dwfl_module_addrinfo", a.addrInfo) &&
        find(handle, "dwfl_module_getsymtab", a.symbolCount) && find(handle, "dwfl_module_getsym_info", a.symbolInfo) &&
        find(handle, "dwfl_module_getsrc", a.getSource) && find(handle, "dwfl_lineinfo", a.lineInfo) &&
        find(handle, "dwfl_module_addrdie", a.addrDie) && find(handle, "dwfl_module_nextcu", a.nextUnit) &&
        find(handle, "dwarf_getsrc_die", a.unitSource) && find(handle, "dwarf_lineno", a.lineNumber) &&
        find(handle, "dwarf_linesrc", a.lineFile) && find(handle, "dwarf_child", a.child) &&
        find(handle, "dwarf_siblingof", a.sibling) && find(handle, "dwarf_haspc", a.hasPc) &&
        find(handle, "dwarf_tag", a.tag) && find(handle, "dwarf_attr", a.attribute) &&
        find(handle, "dwarf_formudata", a.formUdata) && find(handle, "dwarf_getsrcfiles", a.sourceFiles) &&
        find(handle, "dwarf_filesrc", a.fileSource) && find(handle, "dwarf_diename", a.dieName) &&
        find(handle, "dwarf_attr_integrate", a.attributeIntegrate) && find(handle, "dwarf_formstring", a.formString) &&
        find(handle, "dwfl_standard_find_debuginfo", a.findDebuginfo) &&
        find(handle, "dwfl_build_id_find_elf", a.findElf) &&
        find(handle, "dwfl_offline_section_address", a.sectionAddress);
    if (!complete) {
        dlclose(handle);
        return false;
    }
    s.handle = handle;
    s.callbacks.find_elf = a.findElf;
    s.callbacks.find_debuginfo = a.findDebuginfo;
    s.callbacks.section_address = a.sectionAddress;
    return true;
}

bool sameModule(const tModule& a, const tModule& b) noexcept
{
    return a.buildIdLength == b.buildIdLength && std::memcmp(a.buildId, b.buildId, a.buildIdLength) == 0 &&
           std::strcmp(a.path, b.path) == 0;
}

// Under the lock: the session of the module, from the cache, or reported now
// from its file; null when the file is not found or libdw cannot read it.
tCachedModule* moduleSession(const tModule& identity, const char* searchPath, std::size_t room) noexcept
{
    tState& s = gState;
    for (tCachedModule& entry : s.cache)
        if (entry.session != nullptr && sameModule(entry.identity, identity)) return &entry;
    // A new session reads the module's tables, and what it is for, the lines
    // of its units, wants that room anyway.
    if (room < kLineTableRoom) return nullptr;
    char file[1024];
    if (!findModuleFile(identity, searchPath, file, sizeof file)) return nullptr;
    Dwfl* session = s.api.begin(&s.callbacks);
    if (session == nullptr) return nullptr;
    s.api.reportBegin(session);
    Dwfl_Module* module = s.api.reportElf(session, moduleName(file), file, -1, 0, false);
    s.api.reportEnd(session, nullptr, nullptr);
    if (module == nullptr) {
        s.api.end(session);
        return nullptr;
    }
    tCachedModule& slot = s.cache[s.nextSlot];
    s.nextSlot = (s.nextSlot + 1) % kCacheSize;
    if (slot.session != nullptr) s.api.end(slot.session);
    _memDelete(slot.functions);
    slot.functions = nullptr;
    slot.functionCount = 0;
    slot.functionsMade = false;
    std::fill(std::begin(slot.unitsRead), std::end(slot.unitsRead), nullptr);
    slot.nextUnit = 0;
    copyText(slot.file, sizeof slot.file, file);
    slot.identity = identity;
    slot.session = session;
    slot.module = module;
    return &slot;
}

// Under the lock: the module's functions sorted by address; false when the
// memory for them cannot be had.
bool makeFunctionIndex(tCachedModule& entry) noexcept
{
    const tLibdw& a = gState.api;
    entry.functionsMade = true;
    const int count = a.symbolCount(entry.module);
    if (count <= 0) return true;
    entry.functions = static_cast<tFunctionSymbol*>(
        _memNewUsingCRT(static_cast<std::size_t>(count) * sizeof(tFunctionSymbol), kMemFlagsLongLived, nullptr));
    if (entry.functions == nullptr) return false;
    for (int i = 1; i < count; ++i) {
        GElf_Sym symbol;
        GElf_Addr address = 0;
        const char* name = a.symbolInfo(entry.module, i, &symbol, &address, nullptr, nullptr, nullptr);
        const unsigned type = GELF_ST_TYPE(symbol.st_info);
        if (name == nullptr || *name == '\0' || address == 0 || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
        entry.functions[entry.functionCount++] = {address, symbol.st_size, static_cast<u32>(i)};
    }
    std::sort(entry.functions, entry.functions + entry.functionCount,
              [](const tFunctionSymbol& x, const tFunctionSymbol& y) { return x.start < y.start; });
    return true;
}

// The name of the table's function that holds pc, or null.
const char* functionSymbolAt(tCachedModule& entry, Dwarf_Addr pc) noexcept
{
    const tLibdw& a = gState.api;
    if (!entry.functionsMade && !makeFunctionIndex(entry)) entry.functionsMade = false;
    if (entry.functions == nullptr) {
        GElf_Off offset = 0;
        GElf_Sym symbol;
        return a.addrInfo(entry.module, pc, &offset, &symbol, nullptr, nullptr, nullptr);
    }
    tFunctionSymbol* end = entry.functions + entry.functionCount;
    const tFunctionSymbol* after = std::upper_bound(
        entry.functions, end, pc, [](Dwarf_Addr value, const tFunctionSymbol& f) { return value < f.start; });
    if (after == entry.functions) return nullptr;
    const tFunctionSymbol& found = after[-1];
    if (pc - found.start >= (found.size != 0 ? found.size : 1)) return nullptr;
    GElf_Sym symbol;
    GElf_Addr address = 0;
    return a.symbolInfo(entry.module, static_cast<int>(found.index), &symbol, &address, nullptr, nullptr, nullptr);
}

// The demangled name, or the name as it is: the runtime's demangler keeps its
// tables on the stack, some bytes for each character of the name, and a name
// that would take more than the room left stays mangled.
void putFunctionName(const char* name, std::size_t room, tSymbol& out) noexcept
{
    int result = 0;
    char* demangled = nullptr;
    // It hands its text back in memory of the C allocator.
    if (room >= kDemangleRoom + kDemangleRoomPerCharacter * std::strlen(name))
        demangled = abi::__cxa_demangle(name, nullptr, nullptr, &result);
    copyText(out.function, sizeof out.function, result == 0 && demangled != nullptr ? demangled : name);
    std::free(demangled);
    // A versioned name of a shared object's table ("f@@VERSION") shows as f.
    if (char* version = std::strchr(out.function, '@')) *version = '\0';
    // Copies the compiler made of a function ("f() [clone .constprop.0]") are
    // that function to a reader.
    if (char* clone = std::strstr(out.function, " [clone ")) *clone = '\0';
}

constexpr int kMaxNesting = 16;

// The functions and inlined calls that hold pc below parent, outermost first,
// from depth on; returns the depth reached. Namespaces and classes, which hold
// functions without code ranges of their own, are searched through.
int findChain(const tLibdw& a, Dwarf_Die* parent, Dwarf_Addr pc, Dwarf_Die* chain, int depth) noexcept
{
    Dwarf_Die child;
    if (a.child(parent, &child) != 0) return depth;
    do {
        const int tag = a.tag(&child);
        if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
            tag == DW_TAG_union_type) {
            const int reached = findChain(a, &child, pc, chain, depth);
            if (reached > depth) return reached;
            continue;
        }
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine && tag != DW_TAG_lexical_block) continue;
        if (a.hasPc(&child, pc) != 1) continue;
        int reached = depth;
        if (tag != DW_TAG_lexical_block && reached < kMaxNesting) chain[reached++] = child;
        return findChain(a, &child, pc, chain, reached);
    } while (a.sibling(&child, &child) == 0);
    return depth;
}

// The same search among the classes that functions define inside themselves
// (the closure of a lambda, a local class): their member functions are
// children of the defining function's entry, whose own code does not hold pc,
// so that the search above does not look there. Taken only when it found
// nothing, since it looks into every function.
int findChainInLocalClasses(const tLibdw& a, Dwarf_Die* parent, Dwarf_Addr pc, Dwarf_Die* chain) noexcept
{
    Dwarf_Die child;
    if (a.child(parent, &child) != 0) return 0;
    do {
        const int tag = a.tag(&child);
        int reached = 0;
        if (tag == DW_TAG_class_type || tag == DW_TAG_structure_type || tag == DW_TAG_union_type)
            reached = findChain(a, &child, pc, chain, 0);
        if (reached == 0 && (tag == DW_TAG_namespace || tag == DW_TAG_subprogram || tag == DW_TAG_lexical_block ||
                             tag == DW_TAG_class_type || tag == DW_TAG_structure_type || tag == DW_TAG_union_type))
            reached = findChainInLocalClasses(a, &child, pc, chain);
        if (reached > 0) return reached;
    } while (a.sibling(&child, &child) == 0);
    return 0;
}

// Whether the unit's lines may be looked up with the room left on the stack:
// always when libdw has read its line table before, else only with room for
// the reading (which is then taken to happen, whatever it finds).
bool linesCanBeRead(tCachedModule& entry, const Dwarf_Die* unit, std::size_t room) noexcept
{
    const void* const key = unit->cu;
    for (const void* read : entry.unitsRead)
        if (read == key) return true;
    if (room < kLineTableRoom) return false;
    entry.unitsRead[entry.nextUnit] = key;
    entry.nextUnit = (entry.nextUnit + 1) % kUnitsRemembered;
    return true;
}

// The source line of pc in the function that holds it. The line table gives the
// innermost inlined code; when code is inlined, the place in the function itself
// is the call site of the outermost inlined call.
u32 findLine(tCachedModule& entry, Dwarf_Addr pc, std::size_t room, tSymbol& out) noexcept
{
    const tLibdw& a = gState.api;
    // Code outside every compilation unit with debug information (start files,
    // stripped objects) has no line: the line table's nearest row would belong
    // to other code.
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = a.addrDie(entry.module, pc, &bias);
    u32 found = 0;
    bool lines = false;
    if (unit != nullptr) {
        lines = linesCanBeRead(entry, unit, room);
        if (Dwfl_Line* line = lines ? a.getSource(entry.module, pc) : nullptr) {
            int lineNumber = 0;
            const char* file = a.lineInfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
            if (file != nullptr && lineNumber > 0) {
                copyText(out.file, sizeof out.file, file);
                out.line = static_cast<u32>(lineNumber);
                found = kSymbolLine;
            }
        }
    } else {
        // Without .debug_aranges (clang writes none) libdw before 0.189 finds
        // no unit for any address; each unit's own ranges then tell.
        while ((unit = a.nextUnit(entry.module, unit, &bias)) != nullptr && a.hasPc(unit, pc - bias) != 1) {
        }
        if (unit == nullptr) return 0;
        lines = linesCanBeRead(entry, unit, room);
        if (Dwarf_Line* line = lines ? a.unitSource(unit, pc - bias) : nullptr) {
            int lineNumber = 0;
            const char* file = a.lineFile(line, nullptr, nullptr);
            if (file != nullptr && a.lineNumber(line, &lineNumber) == 0 && lineNumber > 0) {
                copyText(out.file, sizeof out.file, file);
                out.line = static_cast<u32>(lineNumber);
                found = kSymbolLine;
            }
        }
    }
    // The function that holds pc, and the inlined calls within it.
    Dwarf_Die chain[kMaxNesting];
    int depth = findChain(a, unit, pc - bias, chain, 0);
    if (depth == 0) depth = findChainInLocalClasses(a, unit, pc - bias, chain);
    if (depth == 0) {
        // No function of the unit holds the address.
        out.file[0] = '\0';
        out.line = 0;
        return 0;
    }
    // The function's name from its linkage name, which the declaration of a
    // member function holds; a C function has only its plain name.
    Dwarf_Attribute linkage;
    const char* name = a.formString(a.attributeIntegrate(&chain[0], DW_AT_linkage_name, &linkage));
    if (name != nullptr) {
        putFunctionName(name, room, out);
    } else if ((name = a.dieName(&chain[0])) != nullptr) {
        copyText(out.function, sizeof out.function, name);
        out.plainName = true;
    }
    Dwarf_Attribute attribute;
    Dwarf_Word fileIndex = 0, lineNumber = 0;
    Dwarf_Files* files = nullptr;
    std::size_t fileCount = 0;
    // The unit's file table comes with its line table.
    if (lines && depth > 1 && a.formUdata(a.attribute(&chain[1], DW_AT_call_file, &attribute), &fileIndex) == 0 &&
        a.formUdata(a.attribute(&chain[1], DW_AT_call_line, &attribute), &lineNumber) == 0 &&
        a.sourceFiles(unit, &files, &fileCount) == 0 && fileIndex < fileCount && lineNumber > 0) {
        const char* file = a.fileSource(files, static_cast<std::size_t>(fileIndex), nullptr, nullptr);
        if (file != nullptr) {
            copyText(out.file, sizeof out.file, file);
            out.line = static_cast<u32>(lineNumber);
            found = kSymbolLine;
        }
    }
    return found;
}

#endif

// Run under the lock by every lookup when set.
std::atomic<void (*)()> gSymboliserHook{nullptr};

}  // namespace

void lockSymboliserForFork() noexcept
{
#ifdef TALVEN_HAVE_LIBDW_HEADERS
    pthread_mutex_lock(&gState.lock);
#endif
}

void unlockSymboliserAfterFork() noexcept
{
#ifdef TALVEN_HAVE_LIBDW_HEADERS
    pthread_mutex_unlock(&gState.lock);
#endif
}

void setSymboliserHookForTesting(void (*hook)()) noexcept { gSymboliserHook.store(hook, std::memory_order_relaxed); }

bool symbolisationAvailable() noexcept
{
#ifdef TALVEN_HAVE_LIBDW_HEADERS
    pthread_mutex_lock(&gState.lock);
    const bool available = loadLibdw();
    pthread_mutex_unlock(&gState.lock);
    return available;
#else
    return false;
#endif
}

u32 symbolise(const tModule& module, u64 offset, bool returnAddress, const char* searchPath, tSymbol& out) noexcept
{
    out.function[0] = '\0';
    out.file[0] = '\0';
    out.line = 0;
    out.plainName = false;
#ifdef TALVEN_HAVE_LIBDW_HEADERS
    const Dwarf_Addr pc = returnAddress && offset > 0 ? offset - 1 : offset;
    u32 found = 0;
    pthread_mutex_lock(&gState.lock);
    if (void (*hook)() = gSymboliserHook.load(std::memory_order_relaxed)) [[unlikely]]
        hook();
    const std::size_t room = stackRoom();
    tCachedModule* entry = room >= kLookupRoom && loadLibdw() ? moduleSession(module, searchPath, room) : nullptr;
    if (entry != nullptr) {
        found = findLine(*entry, pc, room, out);
        // Without a linkage name in the debug information (none at all, or a
        // function of internal linkage) the symbol table names the function
        // with its scope and parameters; its search is the slow part of a
        // lookup, so it comes second.
        if (out.function[0] == '\0' || out.plainName) {
            const char* name = functionSymbolAt(*entry, pc);
            if (name != nullptr && *name != '\0') putFunctionName(name, room, out);
        }
        if (out.function[0] != '\0') found |= kSymbolFunction;
    }
    pthread_mutex_unlock(&gState.lock);
    return found;
#else
    (void)module;
    (void)offset;
    (void)returnAddress;
    (void)searchPath;
    return 0;
#endif
}

}  // namespace nCallStack
}  // namespace nTALVEN100
