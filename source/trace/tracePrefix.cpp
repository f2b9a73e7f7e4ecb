#include <qzpal/cpu.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <talvenp/internal/shortText.h>
#include <talvenp/internal/traceSite.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "trace/traceFilter.h"
#include "trace/traceLineMemo.h"
#include "trace/tracePrefixFields.h"
#include "trace/traceStatics.h"

#include <cstring>

namespace nTALVEN100 {

constinit tLineMemo tLineMemoTable::entries[tLineMemo::kEntries]{};
constinit bool tLineMemoTable::enabled = true;

using internal::copyNotingNewline;
using internal::copyShort;
using internal::holdsNewline;

namespace {

// The file name as the prefix shows it without its path: the part after the last
// "/" or "\", where a separator in the first place does not count.
tMeasured fileNameTail(const char* file) noexcept
{
    const std::size_t n = std::strlen(file);
    std::size_t start = 0;
    for (std::size_t i = n; i-- > 1;)
        if (file[i] == '/' || file[i] == '\\') {
            start = i + 1;
            break;
        }
    return {file + start, n - start};
}

// After the engine wrote a line's prefix (the line holds the mutex when it is
// on): keeps its bytes when nothing of them varies per line and they went out
// in no chunk.
void keepPrefix(internal::tTraceSiteCache& site, const char* start, const char* end, std::size_t indentation,
                u64 lineKey, u64 generation) noexcept
{
    if (site.prefixAt.load(std::memory_order_relaxed) == generation) return;
    const std::size_t written = static_cast<std::size_t>(end - start);
    if (written < indentation || written - indentation > internal::tTraceSiteCache::kPrefixCapacity) return;
    const std::size_t length = written - indentation;
    if (holdsNewline(start, length)) return;
    u64 expected = 0;
    if (!site.key.compare_exchange_strong(expected, lineKey, std::memory_order_relaxed) && expected != lineKey) return;
    if (site.storing.exchange(1, std::memory_order_acquire) != 0) return;
    // The bytes change only when the generation did, which no line of another
    // thread sees at the same time (configuration and tracing do not overlap);
    // the release makes them whole for whoever reads the generation.
    site.prefixAt.store(0, std::memory_order_relaxed);
    std::memcpy(site.prefix, start, length);
    site.prefixLength = static_cast<u32>(length);
    site.prefixAt.store(generation, std::memory_order_release);
    site.storing.store(0, std::memory_order_release);
}

}  // namespace

tTrace& tTrace::putPrefix(char* component, tSSVersion version, unsigned int line, char* file, unsigned int level,
                          tTraceType type) noexcept
{
    return putPrefix(static_cast<const char*>(component), version, line, static_cast<const char*>(file), level, type);
}

tTrace& tTrace::putPrefix(const char* component, tSSVersion version, unsigned int line, const char* file,
                          unsigned int level, tTraceType type) noexcept
{
    // The line begins now: the time stamp and the delta describe this moment.
    // Nothing else reads the start of a line, so without those fields no line
    // pays for the reading. The calibration's lines read it here too, as a line
    // with a delta does, so that the cost it measures is the one a delta must
    // leave out.
    const bool timed = (timeStamp | timeDelta | calibrating) != 0;
    u64 now = timed ? palReadTimeStampCounter() : 0;

    if (mutex.load(std::memory_order_relaxed) != 0) _acquireLineMutex();
    if (component == nullptr) component = "";
    if (file == nullptr) file = "";

    // A line like one begun before at the same configuration repeats what it
    // found (timed lines never do): a written line passes the filter again and
    // repeats its prefix; a rejected line is rejected again while the filter
    // compares only its line number and verbosity (both part of the entry's
    // key), so that no text is compared.
    const u64 lineKey = internal::tTraceSiteCache::keyOf(version, level);
    tLineMemo* const memo = !timed && tLineMemoTable::enabled && this == &tTraceStaticObjects::engine
                                ? &tLineMemoTable::entries[tLineMemo::slot(line, level, file)]
                                : nullptr;
    const u64 generation = tTrace::generation();
    if (memo != nullptr && memo->line.key.load(std::memory_order_relaxed) == lineKey && memo->lineNumber == line) {
        if (memo->line.rejectedAt.load(std::memory_order_relaxed) == generation) {
            suppressed = 1;
            if (type == kTraceBlockExit) --nestingLevel;
            if (nestingLevel < 0) nestingLevel = 0;
            if (type == kTraceBlockEntry) ++nestingLevel;
            return *this;
        }
        if (enabled != 0 && memo->line.holdsPrefix(lineKey) && memo->holds(component, line, file)) {
            // The kept bytes go in while they fit without ending a chunk;
            // otherwise the general path writes the prefix.
            const i32 levelBefore = nestingLevel;
            if (type == kTraceBlockExit) --nestingLevel;
            char* const start = writePosition;
            if (memo->line.putsPrefix(*this, *this, lineKey)) {
                prefixStart = start;
                if (type == kTraceBlockEntry) ++nestingLevel;
                return *this;
            }
            nestingLevel = levelBefore;
        }
    }

    // The version text is made only when the prefix shows it or a term compares it.
    const u32 filterFields = filter != nullptr ? filter->fieldMask : 0;
    char versionText[tSSVersion::kInterfaceTextSize];
    versionText[0] = '\0';
    if ((componentVersion | (filterFields & (1u << kFieldComponentVersion))) != 0)
        version.toStringInterface(versionText);

    suppressed = _passesFilter(component, versionText, line, file, level) ? 0 : 1;
    const bool writing = _writing();
    if (timed) lineStart = now;

    // The delta runs from the previous line's end to this line's start, less the
    // cost of tracing; a line that is not written hands its time to the next one.
    // The cost is a mean, so a span can be shorter: it then counts as 0 rather
    // than wrapping round to an enormous number.
    u64 delta = 0;
    if (timeDelta != 0) {
        const u64 cost = overhead[type == kTraceBlockEntry ? 0 : type == kTraceBlockExit ? 1 : 2];
        const u64 span = now - lastLineEnd;
        delta = (span > cost ? span - cost : 0) + carriedDelta;
        carriedDelta = writing ? 0 : delta;
    }

    if (type == kTraceBlockExit) --nestingLevel;
    if (nestingLevel < 0) nestingLevel = 0;

    if (writing) {
        char* const start = writePosition;
        const u32 chunks = handOvers;
        _writePrefix(component, versionText, line, file, level, now, delta);
        prefixStart = handOvers == chunks ? start : nullptr;
        if (memo != nullptr && prefixStart != nullptr && _prefixRepeats() && memo->claim(component, line, file)) {
            const std::size_t indentation = internal::lineIndentation(*this);
            keepPrefix(memo->line, prefixStart, writePosition, indentation, lineKey, generation);
        }
    } else if (memo != nullptr && suppressed != 0 && _rejectionRepeats() &&
               (filterFields & tLineMemo::kTextOrThreadFields) == 0 && memo->claim("", line, "")) {
        memo->line.key.store(lineKey, std::memory_order_relaxed);
        memo->line.rejectedAt.store(generation, std::memory_order_relaxed);
    }

    if (type == kTraceBlockEntry) ++nestingLevel;
    return *this;
}

void tTrace::_writePrefix(const char* component, const char* versionText, u32 line, const char* file, u32 level,
                          u64 now, u64 delta) noexcept
{
    using tWalk = tPrefixFieldWalk;
    const u32 padWidth = minPrefixWidth != 0 ? minPrefixWidth - 1 : 0;
    const tPrefixValues values{
        component,
        versionText,
        line,
        fileName == 0 ? tMeasured{"", 0} : filePath != 0 ? tMeasured{file, std::strlen(file)} : fileNameTail(file),
        level,
        now,
        delta};
    const std::size_t indentation = internal::lineIndentation(*this);
    char number[32];

    // With truncation the whole prefix is at most the pad width, the close and
    // the indentation. When that fits into the buffer without filling it and no
    // field holds a newline, no chunk can end inside the prefix: it is written
    // straight into the buffer. A newline is noticed while the fields are
    // copied; the prefix is then written again by the general path below, over
    // the same place. The sum is taken in 64 bits, also where size_t has 32:
    // with a width near the top of u32 it would wrap to a small number and the
    // padding would run far past the buffer.
    char* const at = writePosition;
    if (truncation != 0 && u64{padWidth} + 2 + indentation < static_cast<u64>(lineBuffer + kLineCapacity - at)) {
        char* out = at;
        char* const fieldsEnd = out + padWidth;
        bool any = false;
        bool newline = false;
        // Only the caller's texts can hold a newline; the others are copied
        // without looking.
        auto clipped = [&](const char* text, std::size_t n) __attribute__((always_inline))
        {
            const std::size_t room = static_cast<std::size_t>(fieldsEnd - out);
            if (n > room) n = room;
            copyShort(out, text, n);
            out += n;
        };
        auto clippedNotingNewline = [&](const char* text, std::size_t n) __attribute__((always_inline))
        {
            const std::size_t room = static_cast<std::size_t>(fieldsEnd - out);
            if (n > room) n = room;
            newline |= copyNotingNewline(out, text, n);
            out += n;
        };
        tWalk::each(
            *this, [&](auto id, bool on) __attribute__((always_inline)) {
                if (!on) return;
                constexpr const tWalk::tField& f = tWalk::kFields[id];
                if constexpr (f.numeric) {
                    // Written in place when even the longest number fits before the pad width.
                    if (any && fieldsEnd - out >= 23) {
                        out[0] = '-';
                        out[1] = '-';
                        out = tWalk::digits<id>(out + 2, values);
                        return;
                    }
                }
                if (!any) {
                    if (out < fieldsEnd) *out++ = '[';
                } else if (fieldsEnd - out >= 2) {
                    out[0] = '-';
                    out[1] = '-';
                    out += 2;
                } else {
                    clipped("--", 2);
                }
                const tMeasured text = tWalk::text<id>(values, number);
                if constexpr (f.mayHoldNewline)
                    clippedNotingNewline(text.text, text.length);
                else
                    clipped(text.text, text.length);
                any = true;
            });
        if (!newline) {
            // The padding is laid in whole words; what runs past it lies in the
            // room checked above and is overwritten by the close and the indentation
            // or left beyond the text.
            const char pad = any ? '-' : ' ';
            if (fieldsEnd + 8 <= lineBuffer + kLineCapacity) {
                const u64 padWord = 0x0101010101010101u * static_cast<unsigned char>(pad);
                for (char* p = out; p < fieldsEnd; p += 8) std::memcpy(p, &padWord, sizeof padWord);
            } else {
                std::memset(out, pad, static_cast<std::size_t>(fieldsEnd - out));
            }
            out = fieldsEnd;
            if (minPrefixWidth != 0) {
                out[0] = any ? ']' : ' ';
                out[1] = ' ';
                out += 2;
            }
            std::memset(out, ' ', indentation);
            writePosition = out + indentation;
            return;
        }
    }

    const u32 limit = truncation != 0 ? padWidth : kUnlimited;
    u32 column = 0;
    bool any = false;

    // The prefix is gathered on the stack and handed to the line buffer in
    // few pieces. The chunks stay those of writing each field on its own:
    // only a piece that holds a newline ends a chunk early, and such a piece
    // is always the last of what is handed over together.
    char gathered[256];
    std::size_t used = 0;
    auto handOver = [&] {
        if (used > 0) _putChars(gathered, used);
        used = 0;
    };
    auto append = [&](const char* text, std::size_t n, bool newline) {
        if (n > sizeof gathered) {
            handOver();
            _putChars(text, n);
            return;
        }
        if (used + n > sizeof gathered) handOver();
        std::memcpy(gathered + used, text, n);
        used += n;
        if (newline && holdsNewline(text, n)) handOver();
    };
    auto appendLimited = [&](const char* text, std::size_t n, bool newline) {
        if (limit != kUnlimited) {
            if (column >= limit) return;
            if (n > limit - column) n = limit - column;
        }
        append(text, n, newline);
        column += static_cast<u32>(n);
    };
    auto repeat = [&](char c, std::size_t n) {
        while (n > 0) {
            if (used == sizeof gathered) handOver();
            const std::size_t k = n < sizeof gathered - used ? n : sizeof gathered - used;
            std::memset(gathered + used, c, k);
            used += k;
            n -= k;
        }
    };

    tWalk::each(*this, [&](auto id, bool on) {
        if (!on) return;
        appendLimited(any ? "--" : "[", any ? 2 : 1, false);
        const tMeasured text = tWalk::text<id>(values, number);
        appendLimited(text.text, text.length, tWalk::kFields[id].mayHoldNewline);
        any = true;
    });

    if (column < padWidth) repeat(any ? '-' : ' ', padWidth - column);
    if (truncation == 0 || minPrefixWidth != 0) append(any ? "] " : "  ", 2, false);
    repeat(' ', indentation);
    handOver();
}

// ---------------------------------------------------------------------------
// A trace site's line through the engine.

bool internal::writeSitePrefix(tTraceSiteCache& site, u64 lineKey, const char* component, tSSVersion version,
                               unsigned int line, const char* file, unsigned int verbosity) noexcept
{
    tTrace& trace = tTrace::getInstance();
    // The generation before the prefix: what the line finds holds at least from
    // then on.
    const u64 generation = tTrace::generation();
    trace.putPrefix(component, version, line, file, verbosity);
    if (!trace._writing()) {
        // A rejection that will repeat is noted: the site skips the same line
        // until the configuration changes.
        if (lineKey == 0 || !trace._rejectionRepeats()) return false;
        u64 expected = 0;
        if (site.key.compare_exchange_strong(expected, lineKey, std::memory_order_relaxed) || expected == lineKey)
            site.rejectedAt.store(generation, std::memory_order_relaxed);
        return false;
    }
    if (lineKey != 0 && trace.prefixStart != nullptr && trace._prefixRepeats()) {
        const std::size_t indentation = internal::lineIndentation(trace);
        keepPrefix(site, trace.prefixStart, trace.writePosition, indentation, lineKey, generation);
    }
    return true;
}

tTrace& tTrace::putPrefixPrototype() noexcept
{
    _putString("tTrace::putPrefixPrototype=[");
    const char* separator = "";
    tPrefixFieldWalk::each(*this, [&](auto id, bool on) {
        if (!on) return;
        _putString(separator);
        _putString(tPrefixFieldWalk::legend(*this, id));
        separator = "--";
    });
    _putString("]");
    return *this;
}

}  // namespace nTALVEN100
