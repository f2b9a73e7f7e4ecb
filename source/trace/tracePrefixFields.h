#pragma once
// The fields of a trace line's prefix: everything the engine knows of each field
// (its switch, its option word, its legend word, its text, whether it varies
// from line to line, whether it may hold a newline) and the one walk over them
// in the order a prefix shows them. The prefix writers, the legend, inquire and
// the question whether a prefix repeats all walk this list, so a field is added
// here and nowhere else.
#include <qzpal/thread.h>
#include <qzpal/types.h>
#include <talvenp/internal/shortText.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace nTALVEN100 {

// A text of the prefix, measured once.
struct tMeasured {
    const char* text;
    std::size_t length;
};

// What one line's prefix shows, gathered by putPrefix.
struct tPrefixValues {
    const char* component;
    const char* versionText;
    u32 line;
    // The file name as shown: whole with the path switch, its tail otherwise.
    tMeasured file;
    u32 level;
    u64 now;
    u64 delta;
};

struct tPrefixFieldWalk {
    enum tId : unsigned {
        kComponentName,
        kComponentVersion,
        kLineNumber,
        kFileName,
        kThreadId,
        kTimeStamp,
        kTimeDelta,
        kVerbosity,
        kCount
    };

    struct tField {
        // The field's switch.
        u32 tTrace::*flag;
        // Its word in the option text (with its leading blank) and in the legend.
        const char* option;
        const char* legend;
        // A switch that changes how the field is shown (0 when none), with its
        // own option and legend words; inquire writes it right after the field.
        u32 tTrace::*modifier;
        const char* modifierOption;
        const char* modifierLegend;
        // The text differs from one line of a site to the next.
        bool variesPerLine;
        // The text is the caller's and may hold a newline.
        bool mayHoldNewline;
        // The text is a number of at most 21 characters made by digits().
        bool numeric;
    };

    static constexpr tField kFields[kCount] = {
        {&tTrace::componentName, " --compname", "compname", nullptr, nullptr, nullptr, false, true, false},
        {&tTrace::componentVersion, " --compver", "compver", nullptr, nullptr, nullptr, false, false, false},
        {&tTrace::lineNumber, " --linenumber", "linenumber", nullptr, nullptr, nullptr, false, false, true},
        {&tTrace::fileName, " --filename", "filename", &tTrace::filePath, " --filepath", "filepath", false, true,
         false},
        {&tTrace::threadId, " --threadid", "threadid", nullptr, nullptr, nullptr, true, false, true},
        {&tTrace::timeStamp, " --timestamp", "timestamp", nullptr, nullptr, nullptr, true, false, true},
        {&tTrace::timeDelta, " --timedelta", "timedelta", nullptr, nullptr, nullptr, true, false, true},
        {&tTrace::verbosity, " --verbosity", "verbosity", nullptr, nullptr, nullptr, false, false, true},
    };

    template <tId id>
    using tIdOf = std::integral_constant<tId, id>;

    // Calls visit(field id as a constant, whether the field is on) for every
    // field in the prefix's order.
    template <class tVisitor>
    [[gnu::always_inline]] static inline void each(const tTrace& trace, tVisitor&& visit) noexcept
    {
        eachOf(trace, visit, std::make_index_sequence<kCount>{});
    }

    // The legend word of a field as the switches show it now.
    static const char* legend(const tTrace& trace, tId id) noexcept
    {
        const tField& f = kFields[id];
        return f.modifier != nullptr && trace.*f.modifier != 0 ? f.modifierLegend : f.legend;
    }

    // The digits of a numeric field, written at out; returns their end.
    template <tId id>
    [[gnu::always_inline]] static inline char* digits(char* out, const tPrefixValues& values) noexcept
    {
        if constexpr (id == kLineNumber)
            return internal::decimalDigits(out, values.line);
        else if constexpr (id == kThreadId)
            return xitoa(out, tThreadUtility::getCurrentThreadId(), 16);
        else if constexpr (id == kTimeStamp)
            return internal::decimalDigits(out, values.now);
        else if constexpr (id == kTimeDelta)
            return internal::decimalDigits(out, values.delta);
        else
            return internal::decimalDigits(out, values.level);
    }

    // A field's text; a number is made in the given buffer (at least 22 characters).
    template <tId id>
    [[gnu::always_inline]] static inline tMeasured text(const tPrefixValues& values, char* number) noexcept
    {
        if constexpr (kFields[id].numeric)
            return {number, static_cast<std::size_t>(digits<id>(number, values) - number)};
        else if constexpr (id == kComponentName)
            return {values.component, std::strlen(values.component)};
        else if constexpr (id == kComponentVersion)
            return {values.versionText, std::strlen(values.versionText)};
        else
            return values.file;
    }

private:
    template <class tVisitor, std::size_t... i>
    [[gnu::always_inline]] static inline void eachOf(const tTrace& trace, tVisitor& visit,
                                                     std::index_sequence<i...>) noexcept
    {
        (visit(tIdOf<static_cast<tId>(i)>{}, trace.*kFields[i].flag != 0), ...);
    }
};

}  // namespace nTALVEN100
