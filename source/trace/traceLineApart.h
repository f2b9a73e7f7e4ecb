#pragma once
// Lines built apart. With the mutex on, a line is built by its thread outside
// the mutex: its prefix is formatted and its values too, and the text of each
// put is logged in a buffer of the thread's own. At endl the line takes the
// mutex and replays its log into the engine's line buffer, put by put, where the
// serialised engine would have written it: after any text put outside a line,
// with the nesting level of that moment (and moving it, for entry and exit
// lines). The destination thus gets the very chunks of the serialised engine,
// and lines in the order of their ends.
//
// The log keeps the puts' bytes as one run and the places of the puts that
// hold a newline: only after such a put may a chunk end early (runs of other
// puts end chunks only where the buffer fills, wherever their puts begin).
//
// A line that outgrows its log, nests another prefix, holds a terminator or
// puts wide text takes the mutex there, replays what it logged, and runs to its
// end as the serialised engine runs it, holding the mutex. Lines with a time
// delta, and the calibration's, hold the mutex from their start: a delta needs
// the previous line's end.
#include <qzpal/types.h>
#include <talvenp/internal/traceSiteState.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100::internal {

struct tTraceApartLine {
    enum : unsigned { kLogCapacity = 2048, kBreakCapacity = 32 };

    // A put that holds a newline: where it begins and ends in the log.
    struct tBreak {
        u32 begin;
        u32 end;
    };

    // Only the filter decision of it is used.
    tTraceSiteState text;
    tTraceLineExtra extra;
    // The line is being built apart.
    bool open;
    u32 type;
    // Where the prefix ends in the log: the indentation goes there.
    u32 indentAt;
    u32 logUsed;
    u32 breaks;
    tBreak breakAt[kBreakCapacity];
    char log[kLogCapacity];

    // The calling thread's line.
    static tTraceApartLine& current() noexcept;
};

}  // namespace nTALVEN100::internal
