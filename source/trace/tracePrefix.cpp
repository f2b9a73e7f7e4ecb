#include <talvenp/tTrace.h>

#include <qzpal/cpu.h>
#include <qzpal/sync.h>
#include <qzpal/thread.h>
#include <talvenp/textUtilities.h>

#include "trace/traceFilter.h"

#include <cstring>

namespace nTALVEN100 {

namespace {

// The file name as the prefix shows it without its path: the part after the last
// "/" or "\", where a separator in the first place does not count.
const char* fileNameTail(const char* file) noexcept
{
    for (std::size_t i = std::strlen(file); i-- > 1;)
        if (file[i] == '/' || file[i] == '\\') return file + i + 1;
    return file;
}

}  // namespace

tTrace& tTrace::putPrefix(char* component, tSSVersion version, unsigned int line, char* file, unsigned int level,
                          tTraceType type) noexcept
{
    return putPrefix(static_cast<const char*>(component), version, line, static_cast<const char*>(file), level,
                     type);
}

tTrace& tTrace::putPrefix(const char* component, tSSVersion version, unsigned int line, const char* file,
                          unsigned int level, tTraceType type) noexcept
{
    // The line begins now: the time stamp and the delta describe this moment.
    const u64 now = palReadTimeStampCounter();

    if (mutex.load(std::memory_order_relaxed) != 0) {
        iSync* sync = mutexObject.load(std::memory_order_acquire);
        const u32 self = tThreadUtility::getCurrentThreadId();
        // A line that already holds the mutex (its endl is missing) keeps it
        // instead of waiting for itself.
        if (sync != nullptr && mutexOwner.load(std::memory_order_relaxed) != self) {
            sync->wait(-1, nullptr);
            mutexOwner.store(self, std::memory_order_relaxed);
        }
    }
    lineStart = now;

    if (component == nullptr) component = "";
    if (file == nullptr) file = "";

    // The version text is made only when the prefix shows it or a term compares it.
    char versionText[tSSVersion::kInterfaceTextSize];
    versionText[0] = '\0';
    if (componentVersion != 0 || _filterUses(kFieldComponentVersion)) version.toStringInterface(versionText);

    suppressed = _passesFilter(component, versionText, line, file, level) ? 0 : 1;
    const bool writing = _writing();

    // The delta runs from the previous line's end to this line's start, less the
    // cost of tracing; a line that is not written hands its time to the next one.
    u64 delta = 0;
    if (timeDelta != 0) {
        const u64 cost = overhead[type == kTraceBlockEntry ? 0 : type == kTraceBlockExit ? 1 : 2];
        delta = now - (lastLineEnd + cost) + carriedDelta;
        carriedDelta = writing ? 0 : delta;
    }

    if (writing) {
        const u32 padWidth = minPrefixWidth != 0 ? minPrefixWidth - 1 : 0;
        const u32 limit = truncation != 0 ? padWidth : kUnlimited;
        u32 column = 0;
        const char* separator = "[";
        bool any = false;
        auto field = [&](const char* text) {
            _putString(separator, limit, &column);
            _putString(text, limit, &column);
            separator = "--";
            any = true;
        };
        char number[32];
        if (componentName != 0) field(component);
        if (componentVersion != 0) field(versionText);
        if (lineNumber != 0) field((xitoa(number, static_cast<u32>(line), 10), number));
        if (fileName != 0) field(filePath != 0 ? file : fileNameTail(file));
        if (threadId != 0) field((xitoa(number, tThreadUtility::getCurrentThreadId(), 16), number));
        if (timeStamp != 0) field((xitoa(number, now, 10), number));
        if (timeDelta != 0) field((xitoa(number, delta, 10), number));
        if (verbosity != 0) field((xitoa(number, static_cast<u32>(level), 10), number));

        if (column < padWidth) _putRepeated(any ? '-' : ' ', padWidth - column);
        if (truncation == 0 || minPrefixWidth != 0) _putChars(any ? "] " : "  ", 2);
    }

    if (type == kTraceBlockExit) --nestingLevel;
    if (nestingLevel < 0) nestingLevel = 0;
    if (writing && indenting != 0) _putRepeated(' ', 2 * static_cast<std::size_t>(nestingLevel));
    if (type == kTraceBlockEntry) ++nestingLevel;
    return *this;
}

tTrace& tTrace::putPrefixPrototype() noexcept
{
    _putString("tTrace::putPrefixPrototype=[");
    const char* separator = "";
    auto word = [&](const char* text) {
        _putString(separator);
        _putString(text);
        separator = "--";
    };
    if (componentName != 0) word("compname");
    if (componentVersion != 0) word("compver");
    if (lineNumber != 0) word("linenumber");
    if (fileName != 0) word(filePath != 0 ? "filepath" : "filename");
    if (threadId != 0) word("threadid");
    if (timeStamp != 0) word("timestamp");
    if (timeDelta != 0) word("timedelta");
    if (verbosity != 0) word("verbosity");
    _putString("]");
    return *this;
}

}  // namespace nTALVEN100
