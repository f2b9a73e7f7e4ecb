#pragma once
// What the dynamic loader has loaded, asked without taking its list's lock where
// the C library allows, and so also in a signal handler and in the child of a
// fork. Used by the call-stack walker to know how long what it learned of some
// code holds, and by palCodeStaysLoaded.
#include <cstdint>

namespace qzpalLoaded {

// Whether address lies in an object the loader loaded (the executable, a
// library, the vDSO), not in code made at run time.
bool insideLoadedObject(std::uintptr_t address) noexcept;

// Whether address lies in code that is never unloaded: the executable and the
// libraries the program started with. Found once per process, when the
// platform layer is loaded.
bool stayingCode(std::uintptr_t address) noexcept;

// In the child of a fork from a process with threads the loader's list may be
// held by a thread the child does not have: then it is not asked at all.
bool objectListMayBeHeld() noexcept;

}  // namespace qzpalLoaded
