#include <qzpal/environment.h>
#include <qzpal/memory.h>
#include <talvenp/iTraceDestination.h>
#include <talvenp/tFileTraceDestination.h>
#include <talvenp/tPALTraceDestination.h>
#include <talvenp/tSerialTraceDestination.h>
#include <talvenp/tTrace.h>
#include <talvenp/textUtilities.h>

#include "configuration/optionText.h"
#include "trace/traceFilter.h"
#include "trace/tracePrefixFields.h"
#include "utility/textInternal.h"

#include <cstdlib>
#include <cstring>

namespace nTALVEN100 {

namespace {

bool isOption(const char* token) noexcept { return token[0] == '-' && token[1] == '-'; }

// The switches in the order they are applied after the last token.
enum tSwitch : unsigned {
    kSwitchEnabled,
    kSwitchComponentName,
    kSwitchComponentVersion,
    kSwitchLineNumber,
    kSwitchFileName,
    kSwitchFilePath,
    kSwitchTimeStamp,
    kSwitchTimeDelta,
    kSwitchVerbosity,
    kSwitchThreadId,
    kSwitchMutex,
    kSwitchIndenting,
    kSwitchTruncation,
    kSwitchCount
};

// The options that take "on", "off" or, for those with a filter field, a term.
struct tSwitchOption {
    const char* word;
    tSwitch which;
    u32 field;
};
const tSwitchOption kSwitchOptions[] = {
    {"--compname", kSwitchComponentName, kFieldComponentName},
    {"--compver", kSwitchComponentVersion, kFieldComponentVersion},
    {"--linenumber", kSwitchLineNumber, kFieldLineNumber},
    {"--filename", kSwitchFileName, kFieldFileName},
    {"--threadid", kSwitchThreadId, kFieldThreadId},
    {"--verbosity", kSwitchVerbosity, kFieldVerbosity},
    {"--filepath", kSwitchFilePath, kFieldNone},
    {"--timestamp", kSwitchTimeStamp, kFieldNone},
    {"--timedelta", kSwitchTimeDelta, kFieldNone},
    {"--indent", kSwitchIndenting, kFieldNone},
    {"--truncation", kSwitchTruncation, kFieldNone},
    {"--mutex", kSwitchMutex, kFieldNone},
};

// Switches named by one configure call: applied after the last token, the last
// mention winning.
struct tPendingSwitches {
    bool named[kSwitchCount] = {};
    bool value[kSwitchCount] = {};
    void set(tSwitch which, bool on) noexcept
    {
        named[which] = true;
        value[which] = on;
    }
};

// Splits an option text in place into a token array from platform memory; null
// when the array cannot be had. The caller frees the array.
char** tokenize(char* text, u32& count) noexcept
{
    count = getTokenCount(text);
    auto** tokens =
        static_cast<char**>(_memNewUsingCRT(sizeof(char*) * (count != 0 ? count : 1), kMemFlagsDefault, nullptr));
    if (tokens != nullptr) tokenizeString(count, text, tokens);
    return tokens;
}

}  // namespace

void tTrace::configure()
{
    const char* text = palGetEnvironmentVariable("QZM_TRACE_CONFIG");
    if (text != nullptr) configure(text);
}

void tTrace::configure(int count, char** tokens)
{
    if (tokens == nullptr || count <= 0) return;
    _changed();
    tPendingSwitches pending;
    bool widthNamed = false;
    u32 width = 0;
    iTraceDestination* chosen = nullptr;
    bool calibrateNamed = false;

    for (int i = 0; i < count; ++i) {
        const char* token = tokens[i];
        if (token == nullptr || !isOption(token)) continue;
        const char* next = i + 1 < count ? tokens[i + 1] : nullptr;
        const bool nextIsValue = next != nullptr && !isOption(next);

        if (std::strcmp(token, "--on") == 0) {
            pending.set(kSwitchEnabled, true);
            continue;
        }
        if (std::strcmp(token, "--off") == 0) {
            pending.set(kSwitchEnabled, false);
            continue;
        }

        const tSwitchOption* option = nullptr;
        for (const auto& o : kSwitchOptions)
            if (std::strcmp(token, o.word) == 0) option = &o;
        if (option != nullptr) {
            if (!nextIsValue) {
                // No value: on, and the field's terms go.
                pending.set(option->which, true);
                if (option->field != kFieldNone) _removeFilterTerms(option->field);
            } else if (std::strcmp(next, "on") == 0 || std::strcmp(next, "off") == 0) {
                pending.set(option->which, next[1] == 'n');
                ++i;
            } else {
                // Any other value: on, and the value joins the filter as a term.
                pending.set(option->which, true);
                if (option->field != kFieldNone) _addFilterTerm(kCombinatorAnd, option->field, next);
                ++i;
            }
            continue;
        }

        if (std::strcmp(token, "--prefixwidth") == 0) {
            if (nextIsValue) {
                // A number beyond 32 bits would wrap to some other width, as
                // likely as not one that pads every line by gigabytes: the width
                // stays as it is.
                if (!xatoiWraps(next)) {
                    widthNamed = true;
                    width = xatoi(next);
                }
                ++i;
            }
        } else if (std::strcmp(token, "--filter") == 0) {
            if (nextIsValue) {
                _parseFilter(next);
                ++i;
            } else {
                _removeFilterTerms(kFieldAll);
            }
        } else if (std::strcmp(token, "--destination") == 0) {
            if (next == nullptr) {
                chosen = &tPALTraceDestination::getInstance();
                continue;
            }
            ++i;
            if (isOption(next)) {
                // An option in the place of the name chooses the default and is
                // used up as the name.
                chosen = &tPALTraceDestination::getInstance();
                continue;
            }
            iTraceDestination* named = nullptr;
            bool knownName = true;
            if (std::strcmp(next, "pal") == 0)
                named = &tPALTraceDestination::getInstance();
            else if (std::strcmp(next, "file") == 0)
                named = tFileTraceDestination::getInstance();
            else if (std::strcmp(next, "serial") == 0)
                named = tSerialTraceDestination::getInstance();
            else
                knownName = false;
            if (!knownName) continue;
            // The destination's own tokens run up to the next option; they are
            // its alone, also when the name found no destination.
            int end = i + 1;
            while (end < count && tokens[end] != nullptr && !isOption(tokens[end])) ++end;
            if (named != nullptr) {
                named->configure(end - (i + 1), tokens + i + 1);
                chosen = named;
            }
            i = end - 1;
        } else if (std::strcmp(token, "--mutex-kernel-token") == 0) {
            if (next != nullptr) {
                mutexKernelToken[0] = xatoi(next);
                const char* colon = std::strchr(next, ':');
                mutexKernelToken[1] = colon != nullptr ? xatoi(colon + 1) : 0;
                ++i;
            }
        } else if (std::strcmp(token, "--calibrate") == 0) {
            // Measured after everything else of the call has been applied. The
            // numbers that inquire writes after it are no options and are skipped.
            calibrateNamed = true;
        }
    }

    u32* const flags[kSwitchCount] = {&enabled,  &componentName, &componentVersion, &lineNumber, &fileName,
                                      &filePath, &timeStamp,     &timeDelta,        &verbosity,  &threadId,
                                      nullptr,   &indenting,     &truncation};
    for (unsigned s = 0; s < kSwitchCount; ++s) {
        if (!pending.named[s]) continue;
        if (s == kSwitchMutex) {
            if (pending.value[s])
                enableMutex();
            else
                disableMutex();
        } else if (s == kSwitchTimeDelta) {
            _setTimeDelta(pending.value[s]);
        } else {
            *flags[s] = pending.value[s] ? 1 : 0;
        }
    }
    if (widthNamed) minPrefixWidth = width;
    if (chosen != nullptr) setDestination(*chosen);
    if (calibrateNamed) calibrate();
    _changed();
}

void tTrace::inquire(char* buffer, unsigned int size, unsigned int* length)
{
    tOptionTextWriter writer(buffer, size);
    writer.put(enabled != 0 ? "--on" : "--off");

    unsigned int destinationLength = 0;
    char* end = destination->inquire(writer.cursor(), writer.remaining(), &destinationLength);
    writer.account(destinationLength, end);

    tPrefixFieldWalk::each(*this, [&](auto id, bool on) {
        constexpr const tPrefixFieldWalk::tField& f = tPrefixFieldWalk::kFields[id];
        writer.put(f.option);
        writer.put(on);
        if constexpr (f.modifier != nullptr) {
            writer.put(f.modifierOption);
            writer.put(this->*f.modifier != 0);
        }
    });
    writer.put(" --indent");
    writer.put(indenting != 0);
    writer.put(" --truncation");
    writer.put(truncation != 0);
    writer.put(" --prefixwidth ");
    writer.putDecimal(minPrefixWidth);
    _inquireFilter(writer);
    writer.put(" --mutex");
    writer.put(mutex.load(std::memory_order_relaxed) != 0);
    writer.put(" --calibrate");
    for (const u64 cost : overhead) {
        writer.put(" ");
        writer.putDecimal(cost);
    }
    writer.finish(length);
}

void tTrace::pushConfiguration()
{
    char* text = _saveConfigurationText();
    if (text != nullptr && !savedConfigurations.push_back(text)) _memDelete(text);
}

void tTrace::popConfiguration()
{
    if (savedConfigurations.empty()) return;
    char* text = savedConfigurations.back();
    savedConfigurations.pop_back();
    _applyConfigurationText(text);
}

iTraceDestination* tTrace::setDestination(iTraceDestination& newDestination)
{
    iTraceDestination* old = destination;
    put("Switching trace destination to ").put(newDestination.getDescription()).endl();

    // The old destination's own configuration, to hand back should the new one
    // not open. It is kept on the stack where it fits, as the configuration of
    // every destination of the library does (a file's path and its words), so
    // that the old destination is handed back as it was also when no memory is
    // left: reopened as it stands, a file destination would open in the mode of
    // its last configure, and an overwrite would delete the trace it holds.
    // Only a longer configuration (a client's destination) takes platform
    // memory, and without it that destination is reopened as it stands.
    constexpr unsigned int kSavedHere = 320;
    constexpr u32 kTokensHere = 16;
    char savedHere[kSavedHere];
    char* tokensHere[kTokensHere];
    unsigned int size = 0;
    old->inquire(nullptr, 0, &size);
    char* saved = size <= kSavedHere ? savedHere : static_cast<char*>(_memNewUsingCRT(size, kMemFlagsDefault, nullptr));
    if (saved != nullptr) old->inquire(saved, size, nullptr);
    old->close();
    const auto releaseSaved = [&] {
        if (saved != savedHere) _memDelete(saved);
    };

    _useDestination(newDestination);
    if (newDestination.open() != 0) {
        releaseSaved();
        return old;
    }

    iTraceDestination* result = old;
    char** tokens = nullptr;
    u32 count = 0;
    if (saved != nullptr) {
        count = getTokenCount(saved);
        if (count <= kTokensHere) {
            tokenizeString(count, saved, tokensHere);
            tokens = tokensHere;
        } else {
            tokens = tokenize(saved, count);
        }
    }
    _useDestination(*old);
    if (tokens != nullptr) old->configure(static_cast<int>(count), tokens);
    if (old->open() != 0) {
        put("Trace destination couldn't be opened!").endl();
        put("Trace destination remains unchanged.").endl();
    } else {
        tPALTraceDestination& pal = tPALTraceDestination::getInstance();
        _useDestination(pal);
        pal.open();
        put("Trace destination couldn't be opened and previous destination couldn't be restored!").endl();
        put("The trace destination has been changed to PAL print to debugger by default").endl();
        result = &pal;
    }
    if (tokens != tokensHere) _memDelete(tokens);
    releaseSaved();
    return result;
}

}  // namespace nTALVEN100
