#pragma once
// Call stacks a person can read: the return addresses kept with a status (or
// any addresses of this process) as one frame a line,
//   "#n 0xADDR module+0xOFFSET function (file:line)"
// with the module each address lies in and the offset in it, and the function
// and source line where the module's symbol table and DWARF information tell
// them (built with -g). Without them a frame stays "#n 0xADDR module+0xOFFSET".
// Names come from elfutils' libdw, which is loaded on the first call that needs
// it; nothing of this runs when a status is recorded. Not for signal handlers.
//
// On a small stack (a worker thread of 64 KiB, say) a frame shows what there is
// room for: libdw's first reading of a module or of a unit's lines takes some
// 150 KiB of stack and is left out with less than 256 KiB to spare, so that
// such frames show module+offset (or their function without its line); what was
// read before on a larger stack shows as there with 32 KiB to spare, and below
// that every frame shows module+offset. A name too long to demangle in the room
// left stays mangled.
#include <qzpal/types.h>
#include <talvenp/export.h>

namespace nTALVEN100 {

class tStatus2;

// Renders the call stack of the status's origin into buffer (size bytes, always
// terminated when size is not 0); returns the length of the text. A status
// recorded in this process finds its modules among the loaded objects; one read
// from a stream with module identity is symbolised from the modules it names
// (their recorded paths, else files of the same build ID in the directories of
// searchPath, separated by ':'); one read without identity shows its addresses.
// A status without origin renders nothing.
TALVEN_API u32 renderCallStack(const tStatus2& status, char* buffer, u32 size,
                               const char* searchPath = nullptr) noexcept;

// The same for count addresses of this process: return addresses, as
// palGetCallStack gives them, except a first one that is where a signal
// interrupted the code (firstIsInterrupted). Rendering stops at a 0 entry.
TALVEN_API u32 renderCallStackAddresses(const u64* addresses, u32 count, char* buffer, u32 size,
                                        bool firstIsInterrupted = false) noexcept;

// One frame of a module known by its path and build ID (buildIdLength 0: none
// known), at offset in it, numbered index, as renderCallStack writes it;
// interrupted: the offset is where a signal stopped the code, not a return
// address. For reports read after the process has gone.
TALVEN_API u32 renderModuleFrame(u32 index, u64 address, const char* modulePath, const unsigned char* buildId,
                                 u32 buildIdLength, u64 offset, bool interrupted, const char* searchPath, char* buffer,
                                 u32 size) noexcept;

// Whether function names and lines can be had: libdw is installed and loads.
TALVEN_API bool callStackSymbolisationAvailable() noexcept;

// When on, tStatus2::writeExternal writes the module identity (build ID and
// offset) of each return address with a status recorded in this process, inside
// the origin's byte count, where readers that know nothing of it skip it; a
// status read from a stream writes back the identity it was read with. Off by
// default, so the stream form is unchanged; the environment variable
// "QZM_STREAM_MODULE_IDENTITY" (set to anything but "" or "0") switches it on at
// load for programs that cannot be changed. Returns the previous setting.
TALVEN_API bool setCallStackIdentityInStreams(bool on) noexcept;

}  // namespace nTALVEN100
