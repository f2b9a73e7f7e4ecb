/*
 * Finds which loaded ELF object holds each address of a call stack, and records that object's
 * path, load bias and build ID along with the address's offset from the bias. The lookup asks the
 * dynamic linker, through _dl_find_object where the C library offers it and dl_iterate_phdr
 * otherwise, and turns to the memory map for objects loaded under a relative name. A result can be
 * encoded to bytes and decoded again, and such bytes can be kept in a list keyed by a record's
 * address. One mutex guards that list; the switch for identities in streams is a separate atomic.
 */
#include "callstack/moduleIdentity.h"

#include <qzpal/memory.h>
#include <talvenp/callStack.h>

#include "callstack/processMaps.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace nTALVEN100 {
namespace nCallStack {

namespace {

using tHeader = ElfW(Phdr);

// Cuts text that does not fit and ends the field with a zero byte, so size must be at least 1.
// With size 4, "abcdef" becomes "abc".
void copyText(char* field, std::size_t size, const char* text) noexcept
{
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) field[i] = text[i];
    field[i] = '\0';
}

// A path that does not fit is kept as its file name, which a search by build
// ID can still find.
void keepPath(tModule& module, const char* path) noexcept
{
    if (std::strlen(path) > kMaxModulePath) path = moduleName(path);
    copyText(module.path, sizeof module.path, path);
}

// The module's path as the dynamic linker has it, or, for a module loaded by
// a path relative to the working directory of then ("./plugin.so"), which
// names another file or none once the program changed its directory, the
// absolute path of the file mapped at its first address. The program itself,
// which has no name in the list, is /proc/self/exe.
void keepModulePath(tModule& module, const char* name, std::uintptr_t mapped) noexcept
{
    char program[kMaxModulePath + 1];
    // If the link cannot be read, name stays empty, the map search below is skipped and an empty
    // path is kept.
    if (*name == '\0' && executablePath(program, sizeof program)) name = program;
    if (*name != '\0' && *name != '/') {
        tMapsBuffers buffers;
        tMapsReader maps(buffers);
        tMapping mapping;
        while (maps.next(mapping)) {
            if (mapped < mapping.start || mapped >= mapping.end) continue;
            // A path that may have been cut, or whose file is gone, names nothing.
            static constexpr char kDeleted[] = " (deleted)";
            const std::size_t length = std::strlen(mapping.path);
            // The length test comes first so that the subtraction cannot step before the start of
            // the path. For "/a/b.so (deleted)" the length is 17 and the suffix 10, so the
            // comparison starts at index 7.
            const bool deleted = length >= sizeof kDeleted - 1 &&
                                 std::strcmp(mapping.path + length - (sizeof kDeleted - 1), kDeleted) == 0;
            // When the mapped path is unusable, name keeps the relative path from the linker,
            // which is still better than none.
            if (mapping.path[0] == '/' && length < kMaxModulePath && !deleted) name = mapping.path;
            break;
        }
        keepPath(module, name);  // while mapping.path lives
        return;
    }
    keepPath(module, name);
}

#ifndef DLFO_STRUCT_HAS_EH_DBASE
// Carries the arguments of findLiveModules through the single data pointer of dl_iterate_phdr. It
// only points at the caller's arrays, so it is valid just for that call.
struct tLiveQuery {
    const u64* addresses;
    u32 count;
    tFrameModules* out;
};

// Runs once per loaded object and claims the frames whose address lies in one of its PT_LOAD
// segments. The module entry is made at the first such frame, so an object that holds no frame
// takes no entry.
int visitObject(dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto& query = *static_cast<tLiveQuery*>(data);
    tFrameModules& out = *query.out;
    const auto* headers = static_cast<const tHeader*>(static_cast<const void*>(info->dlpi_phdr));
    u32 index = kNoModule;
    for (u32 frame = 0; frame < query.count; ++frame) {
        const u64 address = query.addresses[frame];
        if (address == 0 || out.moduleOf[frame] != kNoModule) continue;
        bool inside = false;
        for (u32 h = 0; h < info->dlpi_phnum && !inside; ++h) {
            if (headers[h].p_type != PT_LOAD) continue;
            const u64 start = u64{info->dlpi_addr} + headers[h].p_vaddr;
            // Subtracting after the lower bound is checked avoids an overflow in start + p_memsz.
            // With start 0x1000 and size 0x500, 0x14ff is inside and 0x1500 is not.
            inside = address >= start && address - start < headers[h].p_memsz;
        }
        if (!inside) continue;
        if (index == kNoModule) {
            index = out.moduleCount++;
            tModule& module = out.modules[index];
            std::uintptr_t mapped = 0;
            for (u32 h = 0; h < info->dlpi_phnum && mapped == 0; ++h)
                if (headers[h].p_type == PT_LOAD) mapped = info->dlpi_addr + headers[h].p_vaddr;
            keepModulePath(module, info->dlpi_name != nullptr ? info->dlpi_name : "", mapped);
            module.bias = info->dlpi_addr;
            module.buildIdLength =
                buildIdOfLoadedObject(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, module.buildId);
        }
        out.moduleOf[frame] = static_cast<std::uint8_t>(index);
        out.offset[frame] = address - info->dlpi_addr;
    }
    // A nonzero result ends the iteration. Each module claimed at least one frame, so with
    // kMaxFrames modules no frame is left to place, and the modules array cannot overrun.
    return out.moduleCount == kMaxFrames ? 1 : 0;
}
#endif

// Writes the low byte first and moves the caller's pointer on by two. Bits above the lowest 16 are
// dropped, so the value must be below 65536.
void putU16(std::uint8_t*& at, u32 value) noexcept
{
    *at++ = static_cast<std::uint8_t>(value);
    *at++ = static_cast<std::uint8_t>(value >> 8);
}

// The kept identities, one per record read from a stream.
struct tKept {
    // Serves only as a key: it is compared by address and not dereferenced here.
    const void* record;
    tKept* next;
    u32 length;
    // First byte of length bytes; keepIdentity allocates the node with room for the rest behind
    // it.
    std::uint8_t bytes[1];
};
// Guards gKept and the links between the nodes.
pthread_mutex_t gKeptLock = PTHREAD_MUTEX_INITIALIZER;
tKept* gKept = nullptr;

// The caller must hold gKeptLock. The node found now belongs to the caller, who frees it after
// unlocking; null means the record had none.
tKept* unlinkKept(const void* record) noexcept
{
    // Walks the links rather than the nodes, so removing the head needs no case of its own.
    for (tKept** at = &gKept; *at != nullptr; at = &(*at)->next) {
        if ((*at)->record != record) continue;
        tKept* found = *at;
        *at = found->next;
        return found;
    }
    return nullptr;
}

// Off unless "QZM_STREAM_MODULE_IDENTITY" is set (to anything but "" or "0"),
// for programs that cannot be changed.
bool identityAskedByEnvironment() noexcept
{
    // secure_getenv gives null in a program run with raised privileges, such as a set-user-ID one,
    // so the switch starts off there.
    const char* value = secure_getenv("QZM_STREAM_MODULE_IDENTITY");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}
std::atomic<bool> gIdentityInStreams{identityAskedByEnvironment()};

}  // namespace

// Each note is a 12-byte head, then name and descriptor, each padded to a multiple of 4. A GNU
// build ID of 20 bytes takes 12 + 4 + 20 = 36 bytes. Returns the length copied to buildId, which
// needs room for kMaxBuildIdLength bytes, or 0 when there is none.
u32 buildIdInNotes(const std::uint8_t* notes, std::size_t size, std::uint8_t* buildId) noexcept
{
    const std::uint8_t* at = notes;
    const std::uint8_t* end = notes + size;
    while (end - at >= 12) {
        u32 nameSize, descriptorSize, type;
        std::memcpy(&nameSize, at, 4);
        std::memcpy(&descriptorSize, at + 4, 4);
        std::memcpy(&type, at + 8, 4);
        const std::size_t nameRoom = (std::size_t{nameSize} + 3) & ~std::size_t{3};
        const std::size_t descriptorRoom = (std::size_t{descriptorSize} + 3) & ~std::size_t{3};
        // The sizes come from the notes themselves, so a note that claims more than remains ends
        // the search before its name or descriptor is read.
        if (nameRoom + descriptorRoom > static_cast<std::size_t>(end - at - 12)) break;
        const std::uint8_t* name = at + 12;
        const std::uint8_t* descriptor = name + nameRoom;
        if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(name, "GNU", 4) == 0 && descriptorSize > 0 &&
            descriptorSize <= kMaxBuildIdLength) {
            std::memcpy(buildId, descriptor, descriptorSize);
            return descriptorSize;
        }
        at = descriptor + descriptorRoom;
    }
    return 0;
}

// The note segments are read in place at bias + p_vaddr, so they must be mapped and readable. With
// headerCount 0 the headers are not touched and may be null.
u32 buildIdOfLoadedObject(std::uintptr_t bias, const void* programHeaders, u32 headerCount,
                          std::uint8_t* buildId) noexcept
{
    const auto* headers = static_cast<const tHeader*>(programHeaders);
    for (u32 h = 0; h < headerCount; ++h) {
        if (headers[h].p_type != PT_NOTE) continue;
        const u32 found = buildIdInNotes(reinterpret_cast<const std::uint8_t*>(bias + headers[h].p_vaddr),
                                         headers[h].p_memsz, buildId);
        if (found != 0) return found;
    }
    return 0;
}

// The result points into path and lives only as long as it does. "/usr/lib/libm.so" gives
// "libm.so", and a path without a slash comes back whole.
const char* moduleName(const char* path) noexcept
{
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at)
        if (*at == '/') name = at + 1;
    return name;
}

bool executablePath(char* path, std::size_t size) noexcept
{
    if (size == 0) return false;
    // readlink writes no terminating zero; size - 1 leaves room for the one added below.
    const ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return true;
}

// Returns null with count 0 unless [start, end) begins with an ELF header whose whole program
// header table lies in the range. The range must be readable.
const void* programHeadersAt(std::uintptr_t start, std::uintptr_t end, u32& count) noexcept
{
    count = 0;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(start);
    // The order matters: the size is checked before the header is read, and e_phoff before it is
    // subtracted. In a 4096-byte range with e_phoff 64, 13 entries of 56 bytes take 728 of the
    // 4032 bytes left. The product is formed in 64 bits so it cannot wrap.
    if (end < start || end - start < sizeof *header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_phentsize != sizeof(tHeader) || header->e_phoff > end - start ||
        u64{header->e_phnum} * sizeof(tHeader) > end - start - header->e_phoff)
        return nullptr;
    count = header->e_phnum;
    return reinterpret_cast<const void*>(start + header->e_phoff);
}

void findLiveModules(const u64* addresses, u32 count, tFrameModules& out) noexcept
{
    if (count > kMaxFrames) count = kMaxFrames;
    out.frameCount = count;
    out.moduleCount = 0;
    // Entries past count are reset too, so nothing stale from an earlier use of out remains.
    for (u32 i = 0; i < kMaxFrames; ++i) {
        out.moduleOf[i] = kNoModule;
        out.offset[i] = 0;
    }
#ifdef DLFO_STRUCT_HAS_EH_DBASE
    // Each address by itself; an object met again is the module found before.
    const void* objectOf[kMaxFrames] = {};
    for (u32 frame = 0; frame < count; ++frame) {
        dl_find_object found;
        if (addresses[frame] == 0 ||
            _dl_find_object(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addresses[frame])), &found) != 0)
            continue;
        // objectOf runs parallel to out.modules; index ending at moduleCount means the object is
        // new.
        u32 index = 0;
        while (index < out.moduleCount && objectOf[index] != found.dlfo_link_map) ++index;
        if (index == out.moduleCount) {
            objectOf[index] = found.dlfo_link_map;
            ++out.moduleCount;
            tModule& module = out.modules[index];
            keepModulePath(module, found.dlfo_link_map->l_name != nullptr ? found.dlfo_link_map->l_name : "",
                           reinterpret_cast<std::uintptr_t>(found.dlfo_map_start));
            module.bias = found.dlfo_link_map->l_addr;
            u32 headerCount = 0;
            const void* headers = programHeadersAt(reinterpret_cast<std::uintptr_t>(found.dlfo_map_start),
                                                   reinterpret_cast<std::uintptr_t>(found.dlfo_map_end), headerCount);
            // If the headers were not found, headerCount is 0 and the build ID length becomes 0.
            module.buildIdLength = buildIdOfLoadedObject(module.bias, headers, headerCount, module.buildId);
        }
        out.moduleOf[frame] = static_cast<std::uint8_t>(index);
        out.offset[frame] = addresses[frame] - out.modules[index].bias;
    }
#else
    tLiveQuery query{addresses, count, &out};
    dl_iterate_phdr(visitObject, &query);
#endif
}

// Layout: "TVMI", version, module count, then for each module a length byte, build ID, two-byte
// path length and path, then 9 bytes for each of kMaxFrames frames. A module with a 20-byte build
// ID and a 12-character path takes 1 + 20 + 2 + 12 = 35 bytes. The caller's buffer must hold the
// largest result, as no room is checked here.
u32 encodeIdentity(const tFrameModules& modules, std::uint8_t* bytes) noexcept
{
    std::uint8_t* at = bytes;
    std::memcpy(at, "TVMI", 4);
    at += 4;
    *at++ = kIdentityVersion;
    *at++ = static_cast<std::uint8_t>(modules.moduleCount);
    for (u32 m = 0; m < modules.moduleCount; ++m) {
        const tModule& module = modules.modules[m];
        *at++ = static_cast<std::uint8_t>(module.buildIdLength);
        std::memcpy(at, module.buildId, module.buildIdLength);
        at += module.buildIdLength;
        const u32 pathLength = static_cast<u32>(std::strlen(module.path));
        putU16(at, pathLength);
        std::memcpy(at, module.path, pathLength);
        at += pathLength;
    }
    for (u32 frame = 0; frame < kMaxFrames; ++frame) {
        const bool known = frame < modules.frameCount && modules.moduleOf[frame] != kNoModule;
        *at++ = known ? modules.moduleOf[frame] : static_cast<std::uint8_t>(kNoModule);
        const u64 offset = known ? modules.offset[frame] : 0;
        for (u32 b = 0; b < 8; ++b) *at++ = static_cast<std::uint8_t>(offset >> (8 * b));
    }
    return static_cast<u32>(at - bytes);
}

// Checks each length against the bytes left and the field's limit before copying. On false, out
// may be partly filled and must not be used.
bool decodeIdentity(const std::uint8_t* bytes, u32 length, tFrameModules& out) noexcept
{
    const std::uint8_t* at = bytes;
    const std::uint8_t* end = bytes + length;
    auto take = [&](std::size_t n) noexcept {
        if (static_cast<std::size_t>(end - at) < n) return false;
        return true;
    };
    if (!take(6) || std::memcmp(at, "TVMI", 4) != 0 || at[4] != kIdentityVersion) return false;
    at += 5;
    out.moduleCount = *at++;
    if (out.moduleCount > kMaxFrames) return false;
    for (u32 m = 0; m < out.moduleCount; ++m) {
        tModule& module = out.modules[m];
        if (!take(1)) return false;
        module.buildIdLength = *at++;
        // The 2 covers the path length that follows the build ID, read below without another
        // check.
        if (module.buildIdLength > kMaxBuildIdLength || !take(module.buildIdLength + 2u)) return false;
        std::memcpy(module.buildId, at, module.buildIdLength);
        at += module.buildIdLength;
        // Low byte first, as putU16 writes it: 0x2C, 0x01 gives 44 + 256 = 300.
        const u32 pathLength = u32{at[0]} | (u32{at[1]} << 8);
        at += 2;
        if (pathLength > kMaxModulePath || !take(pathLength)) return false;
        std::memcpy(module.path, at, pathLength);
        module.path[pathLength] = '\0';
        // A path with a zero byte inside is not one this library wrote.
        if (std::strlen(module.path) != pathLength) return false;
        at += pathLength;
        // The bytes carry no bias; the frame offsets are already relative to it.
        module.bias = 0;
    }
    out.frameCount = kMaxFrames;
    for (u32 frame = 0; frame < kMaxFrames; ++frame) {
        if (!take(9)) return false;
        const std::uint8_t index = *at++;
        // Rejects an index without a module, so users of out can index modules with any value
        // other than kNoModule.
        if (index != kNoModule && index >= out.moduleCount) return false;
        out.moduleOf[frame] = index;
        u64 offset = 0;
        for (u32 b = 0; b < 8; ++b) offset |= u64{at[b]} << (8 * b);
        at += 8;
        out.offset[frame] = offset;
    }
    // Bytes left over after the last frame make the whole input invalid.
    return at == end;
}

// Copies the bytes and replaces an earlier identity of the same record, so a record has at most
// one. On false the earlier one is still in place.
bool keepIdentity(const void* record, const std::uint8_t* bytes, u32 length) noexcept
{
    auto* kept = static_cast<tKept*>(_memNewUsingCRT(offsetof(tKept, bytes) + length, kMemFlagsDefault, nullptr));
    if (kept == nullptr) return false;
    kept->record = record;
    kept->length = length;
    std::memcpy(kept->bytes, bytes, length);
    pthread_mutex_lock(&gKeptLock);
    tKept* previous = unlinkKept(record);
    kept->next = gKept;
    gKept = kept;
    pthread_mutex_unlock(&gKeptLock);
    // Freed after unlocking, as allocation also happens before locking: the mutex is held only
    // while links change.
    _memDelete(previous);
    return true;
}

void forgetIdentity(const void* record) noexcept
{
    pthread_mutex_lock(&gKeptLock);
    tKept* kept = unlinkKept(record);
    pthread_mutex_unlock(&gKeptLock);
    _memDelete(kept);
}

// Returns the full length even when only room bytes were copied, so a result above room tells the
// caller the copy is cut; 0 means nothing is kept for the record.
u32 copyIdentity(const void* record, std::uint8_t* bytes, u32 room) noexcept
{
    u32 length = 0;
    pthread_mutex_lock(&gKeptLock);
    for (tKept* kept = gKept; kept != nullptr; kept = kept->next) {
        if (kept->record != record) continue;
        length = kept->length;
        std::memcpy(bytes, kept->bytes, length < room ? length : room);
        break;
    }
    pthread_mutex_unlock(&gKeptLock);
    return length;
}

bool identityInStreams() noexcept { return gIdentityInStreams.load(std::memory_order_relaxed); }

// Holding the mutex across a fork keeps another thread from being halfway through a list change
// when the child's memory is copied. Parent and child each have to unlock afterwards.
void lockIdentitiesForFork() noexcept { pthread_mutex_lock(&gKeptLock); }
void unlockIdentitiesAfterFork() noexcept { pthread_mutex_unlock(&gKeptLock); }

}  // namespace nCallStack

// Returns the previous setting, so a caller can restore it. Relaxed order is enough because the
// flag publishes no other data.
bool setCallStackIdentityInStreams(bool on) noexcept
{
    return nCallStack::gIdentityInStreams.exchange(on, std::memory_order_relaxed);
}

}  // namespace nTALVEN100
