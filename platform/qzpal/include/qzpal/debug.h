#pragma once
#include <qzpal/export.h>
#include <qzpal/types.h>

#include <cstddef>

// The debugger output. Each call of ssprintf formats its text and hands it to the
// sink in one piece; the default sink writes it to standard error. Standard
// error that cannot take it (a pipe or terminal nobody drains) is given up to
// 100 ms per text, and after such a wait ran out, none, until a text goes
// through whole again; a pipe whose reader has gone is not written to. What is
// not taken is dropped, and the text counted (palDroppedDebugOutput).
using tDebugOutputSink = void (*)(void* context, const char* text, std::size_t length);

QZPAL_API void ssprintf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// A text as it stands, up to its first NUL or length characters, handed to the
// sink in one piece: what ssprintf("%.*s", length, text) hands it, without the
// formatting, and whole at any length. A null text hands nothing.
QZPAL_API void palDebugOutputText(const char* text, std::size_t length) noexcept;
// Installs another sink (null restores standard error); returns the previous one.
QZPAL_API tDebugOutputSink palSetDebugOutputSink(tDebugOutputSink sink, void* context) noexcept;
// The texts of which standard error did not take everything, since the start.
QZPAL_API u64 palDroppedDebugOutput() noexcept;

// The debugger breakpoint: raises SIGTRAP, so an attached debugger stops here and
// the program goes on when it continues; without a debugger the signal ends it.
QZPAL_API void ssHalt() noexcept;

// The platform's event log: a readable line on the debugger output.
QZPAL_API void palLogEvent(const char* source, const char* location, u32 level, const char* category,
                           const char* format, ...) noexcept __attribute__((format(printf, 5, 6)));
// A module's report of one of its package steps (0 load, 1 unload, 2 start,
// 3 stop, 4 thread attach, 5 thread detach). These reports trace the life of
// modules and are written to the debugger output only while the module event log
// is switched on: by the environment variable QZPAL_EVENT_LOG (any value but "0"
// or empty) or by palSetModuleEventLog. palLogEvent always writes.
QZPAL_API void pkgModulePackageEventLog(u32 step, const char* moduleName, const char* buildIdentification,
                                        const char* source, const void* stepFunction) noexcept;
// Switches the module event log on or off; returns the previous setting.
QZPAL_API bool palSetModuleEventLog(bool on) noexcept;
