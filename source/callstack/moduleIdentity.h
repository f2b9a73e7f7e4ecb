#pragma once
// Which loaded object (module) a code address lies in: its path, its GNU build
// ID and the address's offset in it. The offset is the address in the module's
// own ELF numbering (the address less the load bias), so that the module file
// alone, read later and elsewhere, tells what code lies there.
//
// None of this runs when a status is recorded: the call stack keeps plain
// addresses, and their modules are found when the stack is rendered or written.
#include <qzpal/types.h>

#include <cstddef>
#include <cstdint>

namespace nTALVEN100 {
namespace nCallStack {

enum : u32 {
    kMaxBuildIdLength = 64,
    kMaxModulePath = 255,  // longer paths are kept as their file name only
    kMaxFrames = 10,       // the frames of one status record
    kNoModule = 0xFF
};

struct tModule {
    char path[kMaxModulePath + 1];  // the file, or a name such as "linux-vdso.so.1"
    std::uint8_t buildId[kMaxBuildIdLength];
    u32 buildIdLength;
    std::uintptr_t bias;  // load address less the module's ELF addresses
};

// The modules of up to kMaxFrames addresses.
struct tFrameModules {
    u32 frameCount;
    u32 moduleCount;
    tModule modules[kMaxFrames];
    std::uint8_t moduleOf[kMaxFrames];  // index into modules, kNoModule when none
    u64 offset[kMaxFrames];             // in that module
};

// Finds the modules of the addresses among the objects the dynamic linker has
// loaded, without the lock of its list where the C library can look an address
// up by itself (as it can from glibc 2.35), so that a child of a fork that
// another thread held the list in finds them too. Not for signal handlers.
// Zero addresses have none.
void findLiveModules(const u64* addresses, u32 count, tFrameModules& out) noexcept;

// The program headers of an object whose ELF header is mapped readable at
// [start, end): null (and count 0) when no ELF header of this host lies there
// or its headers reach beyond end.
const void* programHeadersAt(std::uintptr_t start, std::uintptr_t end, u32& count) noexcept;

// The build ID among the program headers of an object mapped at bias; 0 when it
// has none. Reads only the object's note segments.
u32 buildIdOfLoadedObject(std::uintptr_t bias, const void* programHeaders, u32 headerCount,
                          std::uint8_t* buildId) noexcept;

// The GNU build ID among the notes of an ELF note segment; 0 when none.
u32 buildIdInNotes(const std::uint8_t* notes, std::size_t size, std::uint8_t* buildId) noexcept;

// The module's name for people: the file name of its path.
const char* moduleName(const char* path) noexcept;

// The path of the running program, from /proc/self/exe; false when unknown.
// Safe in a signal handler.
bool executablePath(char* path, std::size_t size) noexcept;

// The module identity in a stream: bytes that follow a status record's known
// fields inside its byte count, where readers that know nothing of them skip
// them. Layout: "TVMI", version 1, the module count, per module the build ID's
// length and bytes and the path's length (two bytes, little-endian) and bytes;
// then per frame (kMaxFrames) the module index (kNoModule for none) and the
// offset as eight bytes, little-endian.
enum : u32 {
    kIdentityVersion = 1,
    kMaxIdentityBytes = 6 + kMaxFrames * (1 + kMaxBuildIdLength + 2 + kMaxModulePath) + kMaxFrames * 9
};
// Encodes into bytes (room for kMaxIdentityBytes); returns the length.
u32 encodeIdentity(const tFrameModules& modules, std::uint8_t* bytes) noexcept;
// Decodes; false (out unspecified) when the bytes are not a well-formed identity.
bool decodeIdentity(const std::uint8_t* bytes, u32 length, tFrameModules& out) noexcept;

// Records read from a stream keep the identity bytes they were read with here,
// outside the status-description heap, so that a record costs nothing more when
// no stream is involved. keepIdentity copies (false when memory runs out) and
// replaces what the record kept; forgetIdentity drops it; copyIdentity gives the
// length (0 when none) and copies up to room bytes.
bool keepIdentity(const void* record, const std::uint8_t* bytes, u32 length) noexcept;
void forgetIdentity(const void* record) noexcept;
// Around a fork (see forkHandlers.h): the lock of the kept identities.
void lockIdentitiesForFork() noexcept;
void unlockIdentitiesAfterFork() noexcept;
u32 copyIdentity(const void* record, std::uint8_t* bytes, u32 room) noexcept;

// Whether statuses written to streams carry the module identity of their stack.
bool identityInStreams() noexcept;

}  // namespace nCallStack
}  // namespace nTALVEN100
