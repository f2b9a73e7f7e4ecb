#pragma once
#include <qzpal/types.h>

namespace nTALVEN100 {

// The fields a filter term compares, in the order of their codes.
enum tTraceFilterField : u32 {
    kFieldComponentName = 0,
    kFieldComponentVersion = 1,
    kFieldLineNumber = 2,
    kFieldFileName = 3,
    kFieldThreadId = 4,
    kFieldVerbosity = 5,
    kFieldAll = 6,  // every field, where terms are removed by field
    kFieldNone = ~u32{0}
};

enum tTraceFilterOperator : u32 {
    kOperatorEqual = 0,
    kOperatorNotEqual = 1,
    kOperatorGreater = 2,
    kOperatorLess = 3,
    kOperatorGreaterOrEqual = 4,
    kOperatorLessOrEqual = 5,
    kOperatorNone = ~u32{0}
};

enum tTraceFilterCombinator : u32 { kCombinatorNone = 0, kCombinatorAnd = 1, kCombinatorOr = 2 };

// One comparison of the filter chain. Terms and their texts live in platform
// memory and belong to the filter.
struct tTraceFilterTerm {
    u32 field;
    u32 op;
    u32 combinator;
    union {
        u32 number;  // linenumber, threadid, verbosity
        char* text;  // compname, compver, filename
    } value;
    tTraceFilterTerm* next;
};

// The ordered list of terms, and which fields they use, so that a line's
// decision only computes what some term compares.
struct tTraceFilter {
    tTraceFilterTerm* first;
    tTraceFilterTerm* last;
    u32 fieldMask;
};

// The option and expression words of the fields, by code.
extern const char* const kTraceFieldWords[6];

inline bool isTextField(u32 field) noexcept
{
    return field == kFieldComponentName || field == kFieldComponentVersion || field == kFieldFileName;
}

}  // namespace nTALVEN100
