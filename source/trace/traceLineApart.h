#pragma once
// Lines built apart. With the mutex on, a line is built by its thread in a
// line buffer of the thread's own, outside the mutex, and only handed to the
// destination under it; so threads format their lines at the same time, and
// the destination still sees every line whole and in one order.
//
// The order is the one the serialised engine would give: each line that can be
// seen (a written line, or an entry or exit line, which moves the nesting
// level) takes a ticket under the mutex when it begins, together with what it
// shares with other lines (the nesting level it is indented by and moves, the
// text put outside any line). Lines hand their chunks over in the order of their
// tickets. A line's chunks are those its own buffer made, which are the
// serialised engine's: its text lies in the buffer from the same place on.
//
// Lines with a time delta, and the calibration's, take the mutex for the whole
// line instead: a delta needs the previous line's end.
#include <qzpal/types.h>
#include <talvenp/internal/traceSiteState.h>
#include <talvenp/tTrace.h>

namespace nTALVEN100::internal {

struct tTraceApartLine {
    // Finished chunks waiting for the line's turn; a longer line waits for its
    // turn when this is full and hands its chunks over at once from then on.
    enum : unsigned { kPendingCapacity = 2048 };

    // Only the text, its write position, the filter decision and the chunk
    // count of it are used; the rest stays as it is.
    tTraceSiteState text;
    tTraceLineExtra extra;
    u64 ticket;
    // The line is being built apart; it has a ticket; its turn has come.
    bool open;
    bool ticketed;
    bool holdsTurn;
    u32 pendingUsed;
    // Each chunk: its length in one byte, its characters.
    char pending[kPendingCapacity];

    // The calling thread's line.
    static tTraceApartLine& current() noexcept;
};

}  // namespace nTALVEN100::internal
