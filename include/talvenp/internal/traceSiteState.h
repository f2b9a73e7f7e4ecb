#pragma once
// NOT API. Internal to talvenp: the part of the trace engine and of a client's
// buffer destination that the trace sites of <talvenp/traceMacros.h> read and
// write from code compiled into clients. Nothing here is to be named by client
// code, and it may change with any release that changes the SOVERSION.
//
// THE LAYOUT OF THESE STRUCTURES IS PART OF THE LIBRARY'S BINARY INTERFACE.
// Client modules inline their sites, which read and write these members at the
// offsets pinned below. Changing a member, its type, its order or the place of
// a structure in its owner changes the ABI: it needs a new SOVERSION and a new
// ABI baseline, together. Everything else of the engine is private to the
// library and may change freely. Besides these structures, sites read only the
// configuration counters tTrace::generation() and
// tAssertConfiguration::generation() (exported variables, which the ABI
// baseline covers by name) and call the engine's exported functions.
#include <qzpal/types.h>

#include <atomic>
#include <cstddef>

namespace nTALVEN100::internal {

// The buffer of a client's destination (tCTFTraceDestination) as a site that
// writes a whole line straight into it sees it: characters go at the index
// *position and stay below limit; the client owns both the buffer and the
// position variable.
struct tClientBuffer {
    char* buffer;
    long* position;
    long limit;
};

// Offsets are pinned in machine words: 8 bytes on 64-bit hosts, 4 on 32-bit.
constexpr std::size_t kSiteWord = sizeof(void*);
static_assert(sizeof(long) == kSiteWord, "a long is a machine word on the hosts the library is built for");

static_assert(offsetof(tClientBuffer, buffer) == 0 && offsetof(tClientBuffer, position) == kSiteWord &&
                  offsetof(tClientBuffer, limit) == 2 * kSiteWord && sizeof(tClientBuffer) == 3 * kSiteWord,
              "the layout of tClientBuffer is part of the binary interface");

// The state of the trace engine that its sites share. It is the engine's own:
// tTrace keeps it as its base right after tConfigurable (so at the offset of
// one pointer in the engine) and changes it itself; a site reads it and writes
// only what the engine would write for the same line:
//
// - the line buffer and the write position: a site with a kept prefix copies it
//   there, and a direct line that falls back hands its text there;
// - suppressed (set to 0 when a site begins a written line), nestingLevel
//   (raised to 0 when below, as a prefix does) and handOvers (one more for each
//   line a site writes straight into a client's buffer);
// - enabled, indenting, calibrating, mutex and mutexOwner are read only.
struct tTraceSiteState {
    // The line buffer holds up to this many characters and a terminator.
    enum : unsigned int { kLineCapacity = 253 };

    // Where the next character of the line buffer goes.
    char* writePosition;
    // The current destination's buffer when the destination is a client's
    // buffer of the library's own kind, null otherwise: a site may write a whole
    // line straight into it.
    tClientBuffer* directDestination;
    // Tracing is on.
    u32 enabled;
    // Lines are indented by the nesting level.
    u32 indenting;
    // The current line failed the filter; nothing of it is written.
    u32 suppressed;
    // The depth of the open block scopes.
    i32 nestingLevel;
    // Whole lines are serialised by the mutex. Read by every line while
    // enableMutex may change it.
    std::atomic<u32> mutex;
    // The thread whose line holds the mutex, 0 when none does.
    std::atomic<u32> mutexOwner;
    // 1 while calibrate measures: its lines take both counter readings,
    // whatever the filter says and whatever fields are on.
    u32 calibrating;
    // Counts the chunks handed to destinations.
    u32 handOvers;
    // The text of the line being built.
    char lineBuffer[kLineCapacity + 1];
};

static_assert(sizeof(std::atomic<u32>) == 4, "the site state holds its atomic words as plain words");
// On a 64-bit host: 0, 8, 16, 20, 24, 28, 32, 36, 40, 44, 48 and 304 bytes in all.
constexpr std::size_t kSiteWords = 2 * kSiteWord;
static_assert(offsetof(tTraceSiteState, writePosition) == 0 &&
                  offsetof(tTraceSiteState, directDestination) == kSiteWord &&
                  offsetof(tTraceSiteState, enabled) == kSiteWords &&
                  offsetof(tTraceSiteState, indenting) == kSiteWords + 4 &&
                  offsetof(tTraceSiteState, suppressed) == kSiteWords + 8 &&
                  offsetof(tTraceSiteState, nestingLevel) == kSiteWords + 12 &&
                  offsetof(tTraceSiteState, mutex) == kSiteWords + 16 &&
                  offsetof(tTraceSiteState, mutexOwner) == kSiteWords + 20 &&
                  offsetof(tTraceSiteState, calibrating) == kSiteWords + 24 &&
                  offsetof(tTraceSiteState, handOvers) == kSiteWords + 28 &&
                  offsetof(tTraceSiteState, lineBuffer) == kSiteWords + 32 &&
                  sizeof(tTraceSiteState) == (kSiteWords + 32 + 254 + kSiteWord - 1) / kSiteWord * kSiteWord,
              "the layout of tTraceSiteState is part of the binary interface");

// The indentation of a line at the current nesting level: two blanks a level
// while indenting is on. The level is read once, since threads tracing without
// the mutex may change it meanwhile; a level below 0 indents nothing.
inline std::size_t lineIndentation(const tTraceSiteState& state) noexcept
{
    const i32 level = state.nestingLevel;
    return state.indenting != 0 && level > 0 ? 2 * static_cast<std::size_t>(level) : 0;
}

// The same for a line that begins now: a level below 0 is raised to 0 first,
// as a prefix raises it.
inline std::size_t beginLineIndentation(tTraceSiteState& state) noexcept
{
    i32 level = state.nestingLevel;
    if (level < 0) {
        level = 0;
        state.nestingLevel = 0;
    }
    return state.indenting != 0 ? 2 * static_cast<std::size_t>(level) : 0;
}

// Where the structures sit in their owners (tTrace and tCTFTraceDestination
// follow the vtable pointer of their first base with them).
constexpr std::size_t kSiteStateOffsetInEngine = sizeof(void*);
constexpr std::size_t kClientBufferOffsetInDestination = sizeof(void*);

}  // namespace nTALVEN100::internal

namespace nTALVEN100 {
class tTrace;
class tCTFTraceDestination;
namespace internal {
// The engine's site state and a client destination's buffer (the engine and the
// destination declare these their friends, in their headers).
tTraceSiteState& siteState(tTrace& engine) noexcept;
}  // namespace internal
}  // namespace nTALVEN100
