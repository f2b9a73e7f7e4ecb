// Which code is loaded, and which of it stays loaded until the process ends.
#include "loadedCode.h"

#include <qzpal/callstack.h>
#include <qzpal/sync.h>

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/auxv.h>

namespace qzpalLoaded {

namespace {

// The child of a fork from a process with threads may begin with the loader's
// list of objects locked by a thread it does not have (the C library does not
// give that lock back in the child), and then every look at the list waits for
// ever. Such a child never asks: code that may be unloaded has its rules read
// anew at each capture; what holds for good was found when the layer was loaded.
std::atomic<bool> gObjectListMayBeHeld{false};

#ifndef DLFO_STRUCT_HAS_EH_DBASE
struct tContainment {
    std::uintptr_t address;
    bool inside;
};

int findSegment(dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto* query = static_cast<tContainment*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (query->address - start < segment.p_memsz) {
            query->inside = true;
            return 1;
        }
    }
    return 0;
}
#endif

}  // namespace

// Code of a loaded object stays as it is until the object is unloaded, which
// the epoch notices. Code elsewhere (generated at run time, with frame
// information registered for it) can change under the same address: what is
// learned there is not kept.
bool insideLoadedObject(std::uintptr_t address) noexcept
{
#ifdef DLFO_STRUCT_HAS_EH_DBASE
    // Without the list's lock, and so also in a child of a fork.
    dl_find_object found;
    return _dl_find_object(reinterpret_cast<void*>(address), &found) == 0;
#else
    if (gObjectListMayBeHeld.load(std::memory_order_relaxed)) return false;
    tContainment query{address, false};
    dl_iterate_phdr(findSegment, &query);
    return query.inside;
#endif
}

namespace {

// ---------------------------------------------------------------------------
// Code that is never unloaded. The loader unloads only what dlopen brought
// in: the executable and the libraries the program started with (those its
// needed entries name, and theirs) stay until the process ends. What is learned
// about their code holds for good, so using it needs no look at the loader's
// counts.
//
// The objects the program started with come first in the loader's list, in the
// order they were loaded, before anything dlopen brought. They are found from
// the executable on: an object is one of them when it is the first in the list
// that a needed entry of one of them names (by its soname, its path, or the
// file name of its path). The first such object lies at or before the one the
// loader took for the entry when the program started, and so among them; a
// later object of the same name is never taken. Names that come up while the
// list is gone through are matched from the next round on, from the start of
// the list, so that the first object of a name is always the one taken.
// Strings are read only while the loader holds the list, or from objects found
// to stay, whose memory stays.

constexpr u32 kMaxStayingObjects = 64;
constexpr u32 kMaxStayingRanges = 128;
constexpr u32 kMaxNeededNames = 256;
constexpr u32 kMaxRounds = 16;

struct tStayingCode {
    std::atomic<u32> state{0};  // 0 not looked for, 1 being looked for, 2 found
    u32 ranges = 0;
    std::uintptr_t low[kMaxStayingRanges] = {};
    std::uintptr_t high[kMaxStayingRanges] = {};
};
tStayingCode gStaying;

// What the rounds through the list know: the objects found to stay (by their
// program headers, which are theirs for good) and the names their needed
// entries give, with whether an object has been taken for each yet.
struct tStayingSearch {
    const void* objects[kMaxStayingObjects];
    u32 found = 0;
    const char* names[kMaxNeededNames];
    bool taken[kMaxNeededNames];
    u32 nameCount = 0;
    u32 activeNames = 0;  // names matched in this round
    u32 position = 0;     // of the object in the list
    bool foundInRound = false;
    bool abandoned = false;
    tStayingCode* result = nullptr;
};

// The end of the loaded segment that holds address, or 0.
std::uintptr_t segmentEnd(const dl_phdr_info& info, std::uintptr_t address) noexcept
{
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address - start < segment.p_memsz) return start + segment.p_memsz;
    }
    return 0;
}

// The dynamic section of an object, its string table and where that ends.
// The loader has relocated the table's address in most objects, not in all
// (the kernel's vDSO): an address that does not lie in the object is taken as
// relative to its base.
struct tDynamicStrings {
    const ElfW(Dyn) * dynamic = nullptr;
    const char* table = nullptr;
    std::uintptr_t end = 0;
};

tDynamicStrings dynamicStrings(const dl_phdr_info& info) noexcept
{
    tDynamicStrings strings;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_DYNAMIC)
            strings.dynamic = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    if (strings.dynamic == nullptr) return strings;
    std::uintptr_t table = 0;
    for (const ElfW(Dyn)* entry = strings.dynamic; entry->d_tag != DT_NULL; ++entry)
        if (entry->d_tag == DT_STRTAB) table = entry->d_un.d_ptr;
    if (table == 0) return strings;
    std::uintptr_t end = segmentEnd(info, table);
    if (end == 0) {
        table += info.dlpi_addr;
        end = segmentEnd(info, table);
    }
    if (end == 0) return strings;
    strings.table = reinterpret_cast<const char*>(table);
    strings.end = end;
    return strings;
}

// The string at offset in the table when it ends inside the segment, else null.
const char* stringAt(const tDynamicStrings& strings, std::uintptr_t offset) noexcept
{
    const auto start = reinterpret_cast<std::uintptr_t>(strings.table);
    if (offset >= strings.end - start) return nullptr;
    for (std::uintptr_t at = start + offset; at < strings.end; ++at)
        if (*reinterpret_cast<const char*>(at) == 0) return strings.table + offset;
    return nullptr;
}

bool sameText(const char* a, const char* b) noexcept
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

bool namedBy(const dl_phdr_info& info, const char* soname, const char* needed) noexcept
{
    if (soname != nullptr && sameText(soname, needed)) return true;
    const char* path = info.dlpi_name != nullptr ? info.dlpi_name : "";
    if (sameText(path, needed)) return true;
    for (const char* c = needed; *c != 0; ++c)
        if (*c == '/') return false;
    const char* fileName = path;
    for (const char* c = path; *c != 0; ++c)
        if (*c == '/') fileName = c + 1;
    return sameText(fileName, needed);
}

void takeObject(const dl_phdr_info& info, const tDynamicStrings& strings, tStayingSearch& search) noexcept
{
    if (search.found == kMaxStayingObjects) return;
    search.objects[search.found++] = info.dlpi_phdr;
    search.foundInRound = true;
    tStayingCode& code = *search.result;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0 || code.ranges == kMaxStayingRanges) continue;
        code.low[code.ranges] = info.dlpi_addr + segment.p_vaddr;
        code.high[code.ranges] = info.dlpi_addr + segment.p_vaddr + segment.p_memsz;
        ++code.ranges;
    }
    if (strings.table == nullptr) return;
    for (const ElfW(Dyn)* entry = strings.dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_NEEDED || search.nameCount == kMaxNeededNames) continue;
        if (const char* name = stringAt(strings, entry->d_un.d_val)) {
            search.names[search.nameCount] = name;
            search.taken[search.nameCount] = false;
            ++search.nameCount;
        }
    }
}

int findStayingObjects(dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto& search = *static_cast<tStayingSearch*>(data);
    const u32 position = search.position++;
    if (position == 0) {
        // The list must be the one the executable heads.
        if (info->dlpi_phdr != reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR))) {
            search.abandoned = true;
            return 1;
        }
        if (search.found == 0) takeObject(*info, dynamicStrings(*info), search);
        return 0;
    }
    // An object found before still takes the names that are its own, so
    // that no later object is taken for them.
    bool known = false;
    for (u32 i = 0; i < search.found; ++i) known |= search.objects[i] == info->dlpi_phdr;
    const tDynamicStrings strings = dynamicStrings(*info);
    const char* soname = nullptr;
    if (strings.table != nullptr)
        for (const ElfW(Dyn)* entry = strings.dynamic; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_SONAME) soname = stringAt(strings, entry->d_un.d_val);
    bool named = false;
    for (u32 i = 0; i < search.activeNames; ++i) {
        if (search.taken[i] || !namedBy(*info, soname, search.names[i])) continue;
        search.taken[i] = true;
        named = true;
    }
    if (named && !known) takeObject(*info, strings, search);
    return 0;
}

// Kept out of the stack, which may be a small alternate signal stack; one
// capture at a time looks (stayingCode).
tStayingSearch gStayingSearch;

void findStayingCode(tStayingCode& code) noexcept
{
    tStayingSearch& search = gStayingSearch;
    search.result = &code;
    for (u32 round = 0; round < kMaxRounds; ++round) {
        search.activeNames = search.nameCount;
        search.position = 0;
        search.foundInRound = false;
        dl_iterate_phdr(findStayingObjects, &search);
        if (search.abandoned) {
            code.ranges = 0;
            return;
        }
        if (!search.foundInRound && search.activeNames == search.nameCount) return;
    }
}

// Whether address lies in code that is never unloaded. Found once; while
// another capture looks for it (or this thread's, which a signal handler
// interrupted), no code counts as staying.
bool stayingCodeFound() noexcept
{
    u32 state = gStaying.state.load(std::memory_order_acquire);
    if (state == 0 && !gObjectListMayBeHeld.load(std::memory_order_relaxed) &&
        gStaying.state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
        findStayingCode(gStaying);
        gStaying.state.store(2, std::memory_order_release);
        state = 2;
    }
    return state == 2;
}

}  // namespace

bool stayingCode(std::uintptr_t address) noexcept
{
    if (!stayingCodeFound()) return false;
    for (u32 i = 0; i < gStaying.ranges; ++i)
        if (address >= gStaying.low[i] && address < gStaying.high[i]) return true;
    return false;
}

bool objectListMayBeHeld() noexcept { return gObjectListMayBeHeld.load(std::memory_order_relaxed); }

namespace {

// Whether the process that forks has other threads, which may hold the list
// when the child is made. A fork from one thread leaves the child as free to
// ask as the parent.
bool gForkingWithThreads = false;

void beforeFork() noexcept
{
#if QZPAL_KNOWS_SINGLE_THREADED
    gForkingWithThreads = !__libc_single_threaded;
#else
    gForkingWithThreads = true;
#endif
}

void inForkChild() noexcept
{
    if (gForkingWithThreads) gObjectListMayBeHeld.store(true, std::memory_order_relaxed);
}

// When the layer is loaded: the fork handlers (which the C library drops when
// it is unloaded), and the code that stays, found while the list can be asked,
// so that a child of a fork knows it too. Finding it is a look at each
// object the program started with, some microseconds once per process; done
// in the fork's own handler instead, it would wait for the list under the
// locks other handlers hold.
bool prepareForForks() noexcept
{
    pthread_atfork(beforeFork, nullptr, inForkChild);
    return stayingCodeFound();
}
[[maybe_unused]] const bool gPreparedForForks = prepareForForks();

}  // namespace

}  // namespace qzpalLoaded

bool palCodeStaysLoaded(const void* code) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(code);
    return qzpalLoaded::insideLoadedObject(address) && qzpalLoaded::stayingCode(address);
}
