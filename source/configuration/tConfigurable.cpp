/*
 * Converts between configuration text and the token form of configure. Text passed to configure is
 * split into tokens and handed to the overload taking a count and an array, while the save and
 * apply helpers carry an object's settings as one heap string.
 */
#include <qzpal/memory.h>
#include <talvenp/tConfigurable.h>
#include <talvenp/textUtilities.h>

#include <cstring>

namespace nTALVEN100 {

tConfigurable::~tConfigurable() = default;

void tConfigurable::configure(const char* text)
{
    if (text == nullptr) text = "";
    const u32 count = getTokenCount(text);
    // Empty text has no tokens, yet one slot is still requested so that the size is never zero.
    auto** tokens =
        static_cast<char**>(_memNewUsingCRT(sizeof(char*) * (count != 0 ? count : 1), kMemFlagsDefault, nullptr));
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(_memNewUsingCRT(length + 1, kMemFlagsDefault, nullptr));
    if (tokens != nullptr && copy != nullptr) {
        std::memcpy(copy, text, length + 1);
        tokenizeString(count, copy, tokens);
        configure(static_cast<int>(count), tokens);
    }
    _memDelete(tokens);
    _memDelete(copy);
}

char* tConfigurable::_saveConfigurationText()
{
    unsigned int size = 0;
    // With no buffer this call only measures: the length includes the terminator, so " on" asks
    // for 4 bytes.
    inquire(nullptr, 0, &size);
    auto* text = static_cast<char*>(_memNewUsingCRT(size, kMemFlagsLongLived, nullptr));
    if (text != nullptr) inquire(text, size, nullptr);
    return text;
}

void tConfigurable::_applyConfigurationText(char* text)
{
    if (text == nullptr) return;
    const u32 count = getTokenCount(text);
    auto** tokens =
        static_cast<char**>(_memNewUsingCRT(sizeof(char*) * (count != 0 ? count : 1), kMemFlagsDefault, nullptr));
    if (tokens != nullptr) {
        tokenizeString(count, text, tokens);
        configure(static_cast<int>(count), tokens);
        _memDelete(tokens);
    }
    // The text is owned here and freed even when the token array could not be allocated, so
    // callers must not use it afterwards.
    _memDelete(text);
}

}  // namespace nTALVEN100
