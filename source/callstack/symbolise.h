#pragma once
// Function names and source lines for code offsets in modules, from the
// modules' symbol tables and DWARF line information, read with elfutils' libdw.
// libdw is loaded when the first symbolisation asks for it, so that programs
// which never symbolise neither load it nor need it installed; without it, or
// without symbols and debug information in a module, frames stay module+offset.
#include "callstack/moduleIdentity.h"

namespace nTALVEN100 {
namespace nCallStack {

struct tSymbol {
    char function[512];  // demangled where the name is a C++ one
    char file[512];
    u32 line;
    bool plainName;  // the function's name without its scope
};

enum : u32 { kSymbolFunction = 1, kSymbolLine = 2 };

// Whether libdw could be loaded.
bool symbolisationAvailable() noexcept;

// Finds what lies at offset in the module: the module file is the one at its
// path when its build ID matches (or the module has none recorded), else a file
// of that build ID (or, without build ID, of that file name) in one of the
// directories of searchPath (separated by ':'; may be null). A return address is
// looked up one byte back, inside its call instruction. Returns kSymbolFunction
// and kSymbolLine for what was found; 0 when nothing was.
u32 symbolise(const tModule& module, u64 offset, bool returnAddress, const char* searchPath, tSymbol& out) noexcept;

// The GNU build ID of an ELF file; 0 when it has none or is no ELF file.
u32 buildIdOfFile(const char* path, std::uint8_t* buildId) noexcept;

// Around a fork (see forkHandlers.h): the symboliser's lock, taken by the
// forking thread so that both processes begin with whole sessions and a free
// lock, and given back on both sides.
void lockSymboliserForFork() noexcept;
void unlockSymboliserAfterFork() noexcept;

// Run under the symboliser's lock by every lookup when set (tests hold a
// lookup there).
void setSymboliserHookForTesting(void (*hook)()) noexcept;

}  // namespace nCallStack
}  // namespace nTALVEN100
