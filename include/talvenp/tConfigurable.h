#pragma once
#include <talvenp/export.h>

namespace nTALVEN100 {

// The abstract base of the library's two configurable singletons, the trace
// engine and the assertion configuration. The order of the virtual operations is
// part of the contract: the C-style instance entry points call them through it.
//
// Conventions of the derived classes:
// - Option text is a sequence of tokens; options begin with "--", switches take
//   "on" or "off" as their value.
// - inquire writes the whole configuration as option text that configure accepts
//   again, copying each piece only while room remains; the last byte of a
//   non-null buffer of non-zero size is set to 0, and the length out-parameter
//   (when not null) receives the full length plus one.
// - configure() applies the start-up configuration from the object's own
//   environment variable; each singleton calls it at the end of its construction.
// - pushConfiguration saves the inquire text on a stack; popConfiguration applies
//   the text saved last and frees it.
class TALVEN_API tConfigurable {
public:
    virtual ~tConfigurable() = 0;
    virtual void configure(int count, char** tokens) = 0;
    // Splits the option string into tokens and applies them with configure(int, char**).
    // A null text is read as an empty one.
    virtual void configure(const char* text);
    virtual void configure() = 0;
    virtual void inquire(char* buffer, unsigned int size, unsigned int* length) = 0;
    virtual void pushConfiguration() = 0;
    virtual void popConfiguration() = 0;

protected:
    // Measures the inquire text and returns a copy of it in platform memory
    // (allocation flags 4), or null when that memory cannot be had.
    char* _saveConfigurationText();
    // Tokenises a text returned by _saveConfigurationText, applies it with
    // configure(int, char**) and frees it. When the token array cannot be
    // allocated, the text is freed without being applied.
    void _applyConfigurationText(char* text);
};

}  // namespace nTALVEN100
