#pragma once
#include <qzpal/types.h>

namespace nTALVEN100 {

// Why the module entry point is called (the values of the operating system's
// dynamic-library entry point).
enum tModuleEntryReason : u32 {
    kReasonProcessDetach = 0,
    kReasonProcessAttach = 1,
    kReasonThreadAttach = 2,
    kReasonThreadDetach = 3
};

// The package steps of the module.
enum tPackageStep : u32 {
    kStepLoad = 0,
    kStepUnload = 1,
    kStepStart = 2,
    kStepStop = 3,
    kStepThreadAttach = 4,
    kStepThreadDetach = 5
};

// The module entry point. On ELF hosts the library's constructor calls it with
// the process attach once every static object of the library is built, and the
// detach registered then calls it with the process detach before they are
// destroyed; tests call it directly. Returns whether the event is accepted.
//
// Process attach clears the loaded and started flags, reports step 0 to the
// module event log and runs it: the versions of the platform layer and the
// object broker are checked (a mismatch is printed, never fatal) and the
// status-description heap is created. When that fails the attach is logged
// with the module's path and refused, and the module stays without its heap.
// Otherwise step 2 follows and both flags are set. Process detach undoes in
// reverse what was done: step 3 when started, then step 1 (the heap is
// destroyed, unless the process is ending) when loaded, each reported after it ran; the flags stay as they
// are. Thread attach and detach run steps 4 and 5, which do nothing.
bool moduleEntryPoint(tModuleEntryReason reason) noexcept;

// Whether the process is ending: the library's detach ran from exit, as it
// does for a library that can never be unloaded (the program was linked with
// it). Threads that still run then may go on recording codes and tracing, so
// the heap, the trace filter and the trace mutex are not freed; the end of the
// process takes them back. A library that dlclose unloads frees them as before.
bool processIsEnding() noexcept;
// Noted by the detach of the module's entry on ELF hosts.
void noteProcessEnding() noexcept;

// The module's step function: runs one step with a status starting at 0 and
// returns that status. Only step 0 can fail.
i32 modulePackageStep(u32 step) noexcept;

struct tModuleState {
    bool loaded;
    bool started;
};
tModuleState getModuleState() noexcept;

// The module's registered name, "talvenp.dll", under which it reports to the
// module event log.
extern const char kModuleName[];

// What the module tells the event log about its build: the version, the build
// date and time and the build configuration, for example
// "1.8.0f0 2025/03/14 09:26:53 talvenp/linux/x86_64/gcc/release".
const char* getBuildIdentification() noexcept;

// The path of the file the module was loaded from, as the dynamic loader knows
// it; "Unknown" when it cannot tell.
const char* getModuleFilePath() noexcept;

}  // namespace nTALVEN100
