#pragma once
// A handler for fatal signals that writes the crash into the trace before the
// process dies. For SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT it writes, through
// the current trace destination, one block of lines beginning "talvenp: ":
//   talvenp: fatal signal SIGSEGV (segmentation fault), fault address 0x0, thread 4242
//   talvenp: #0 0x55D0C3A011A9 demo+0x11A9
//   talvenp: #1 ...
//   talvenp: module demo build-id 3f2a... path /usr/local/bin/demo
//   talvenp: end of fatal signal report
// The frames are those of the interrupted code (frame 0 is where it stopped),
// each with its module and the offset in it; the module lines give the build ID
// and path that talvenp-status --crash needs to name functions and source lines
// afterwards. A file destination has the block on disk when the handler ends.
// Then the handler puts back the handler that was installed before it and
// raises the signal again, so that the previous handler runs, or the process
// ends by the same signal and a core dump shows the faulting code.
//
// The handler is async-signal-safe: it allocates nothing, uses no stdio, and
// waits for the trace mutex, which the crashing thread may hold, for a bounded
// time only (and then writes without it). It runs on an alternate signal stack
// so that a stack overflow is reported too. On a smaller alternate stack that a
// thread set up itself (4 KiB are enough) the report is written as well; with
// less than 10 KiB left, its frames are those the frame pointers give. On
// standard error a line waits at most 100 ms for room, and a pipe without a
// reader is not written to, so the process always ends by its own signal.
//
// Setting the environment variable "QZM_FAILURE_HANDLER" (to anything but "" or
// "0") installs the handler when the library is loaded, for programs that
// cannot be changed.
#include <talvenp/export.h>

namespace nTALVEN100 {

// Installs the handlers and gives the calling thread an alternate signal stack;
// true when they are installed (also when they already were). Not for signal
// handlers.
TALVEN_API bool installFailureHandler() noexcept;
// Puts back the handlers that were installed before; the alternate stacks stay.
TALVEN_API void uninstallFailureHandler() noexcept;
// Gives the calling thread an alternate signal stack of its own (kept until the
// thread ends), so that a stack overflow on it is reported too; true when it
// has one. Threads without one are reported on their own stack.
TALVEN_API bool useFailureHandlerStack() noexcept;

}  // namespace nTALVEN100
