#include "trace/traceFilter.h"

#include <qzpal/memory.h>
#include <qzpal/thread.h>
#include <talvenp/tTrace.h>

#include "configuration/optionText.h"
#include "utility/textInternal.h"

#include <cstring>

namespace nTALVEN100 {

const char* const kTraceFieldWords[6] = {"compname", "compver", "linenumber", "filename", "threadid", "verbosity"};

namespace {

// Operators as they are recognised at the start of a term's text: the two-
// character forms before the one-character ones.
struct tOperatorText {
    const char* text;
    u32 op;
};
const tOperatorText kOperators[] = {{"==", kOperatorEqual},          {"!=", kOperatorNotEqual},
                                    {">=", kOperatorGreaterOrEqual}, {"<=", kOperatorLessOrEqual},
                                    {">", kOperatorGreater},         {"<", kOperatorLess}};

const char* operatorText(u32 op) noexcept
{
    for (const auto& o : kOperators)
        if (o.op == op) return o.text;
    return "";
}

// Field names of expressions may be abbreviated: the first word, in this order,
// that begins with the whole name.
const u32 kAbbreviationOrder[] = {kFieldLineNumber, kFieldComponentName, kFieldComponentVersion,
                                  kFieldFileName,   kFieldVerbosity,     kFieldThreadId};

u32 fieldFromName(const char* name, std::size_t length) noexcept
{
    if (length == 0) return kFieldNone;
    for (const u32 field : kAbbreviationOrder) {
        const char* word = kTraceFieldWords[field];
        if (std::strlen(word) >= length && std::memcmp(word, name, length) == 0) return field;
    }
    return kFieldNone;
}

bool isOperatorChar(char c) noexcept { return c == '=' || c == '!' || c == '>' || c == '<'; }

// Unsigned, byte-wise comparison up to the first difference or terminator.
int compareText(const char* a, const char* b) noexcept
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

template <class T>
int compareNumbers(T a, T b) noexcept
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool holds(u32 op, int comparison) noexcept
{
    switch (op) {
        case kOperatorEqual:
            return comparison == 0;
        case kOperatorNotEqual:
            return comparison != 0;
        case kOperatorGreater:
            return comparison > 0;
        case kOperatorLess:
            return comparison < 0;
        case kOperatorGreaterOrEqual:
            return comparison >= 0;
        case kOperatorLessOrEqual:
            return comparison <= 0;
        default:
            return false;
    }
}

void freeTerm(tTraceFilterTerm* term) noexcept
{
    if (isTextField(term->field)) _memDelete(term->value.text);
    _memDelete(term);
}

}  // namespace

bool tTrace::_filterUses(u32 field) const noexcept
{
    return filter != nullptr && (filter->fieldMask & (1u << field)) != 0;
}

void tTrace::_addFilterTerm(u32 combinator, u32 field, const char* text) noexcept
{
    _addFilterTerm(combinator, field, text, text != nullptr ? std::strlen(text) : 0);
}

void tTrace::_addFilterTerm(u32 combinator, u32 field, const char* text, std::size_t length) noexcept
{
    if (field > kFieldVerbosity) return;
    _changed();
    if (text == nullptr) length = 0;
    if (filter == nullptr) {
        filter = static_cast<tTraceFilter*>(_memNewUsingCRT(sizeof(tTraceFilter), kMemFlagsDefault, nullptr));
        if (filter == nullptr) return;
        *filter = tTraceFilter{nullptr, nullptr, 0};
    }

    const char* end = text + length;
    u32 op = kOperatorNone;
    for (const auto& o : kOperators) {
        const std::size_t n = std::strlen(o.text);
        if (static_cast<std::size_t>(end - text) >= n && std::memcmp(text, o.text, n) == 0) {
            op = o.op;
            text += n;
            break;
        }
    }
    while (text < end && isWhiteSpace(*text)) ++text;
    // A text value that option text cannot carry back would make a saved
    // configuration read back as another filter: inquire writes the filter as
    // one quoted expression, whose values end at a blank, "|" or "&" and whose
    // operators absorb every leading "=", "!", "<" and ">". Such a term is not made.
    if (isTextField(field)) {
        if (text == end || *text == '=' || *text == '!' || *text == '<' || *text == '>') return;
        for (const char* c = text; c < end; ++c)
            if (isWhiteSpace(*c) || *c == '|' || *c == '&' || *c == '"') return;
    } else if (text < end && xatoiWraps(text)) {
        // A number beyond 32 bits would wrap to another one and compare lines
        // against a value nobody gave: such a term is not made either.
        return;
    }

    auto* term = static_cast<tTraceFilterTerm*>(_memNewUsingCRT(sizeof(tTraceFilterTerm), kMemFlagsDefault, nullptr));
    if (term == nullptr) return;
    term->field = field;
    term->op = op;
    term->next = nullptr;
    if (isTextField(field)) {
        const std::size_t n = static_cast<std::size_t>(end - text);
        term->value.text = static_cast<char*>(_memNewUsingCRT(n + 1, kMemFlagsLongLived, nullptr));
        if (term->value.text == nullptr) {
            _memDelete(term);
            return;
        }
        std::memcpy(term->value.text, text, n);
        term->value.text[n] = '\0';
    } else {
        // The value ends at a blank, "|", "&" or the end, where xatoi stops too.
        term->value.number = text < end ? xatoi(text) : 0;
    }
    term->combinator = filter->first == nullptr ? kCombinatorNone : combinator;
    if (filter->last != nullptr)
        filter->last->next = term;
    else
        filter->first = term;
    filter->last = term;
    filter->fieldMask |= 1u << field;
}

void tTrace::_removeFilterTerms(u32 field) noexcept
{
    if (filter == nullptr) return;
    _changed();
    tTraceFilterTerm** link = &filter->first;
    filter->last = nullptr;
    filter->fieldMask = 0;
    while (*link != nullptr) {
        tTraceFilterTerm* term = *link;
        if (field == kFieldAll || term->field == field) {
            *link = term->next;
            freeTerm(term);
        } else {
            filter->last = term;
            filter->fieldMask |= 1u << term->field;
            link = &term->next;
        }
    }
    if (filter->first != nullptr) filter->first->combinator = kCombinatorNone;
}

void tTrace::_parseFilter(const char* expression) noexcept
{
    if (expression == nullptr) return;
    const char* p = expression;
    auto skipWhiteSpace = [&p] {
        while (*p != '\0' && isWhiteSpace(*p)) ++p;
    };
    for (;;) {
        skipWhiteSpace();
        if (*p == '\0') return;

        u32 combinator = kCombinatorNone;
        if (p[0] == '&' && p[1] == '&') {
            combinator = kCombinatorAnd;
            p += 2;
        } else if (p[0] == '|' && p[1] == '|') {
            combinator = kCombinatorOr;
            p += 2;
        } else {
            // A term without a combinator starts the filter afresh.
            _removeFilterTerms(kFieldAll);
        }

        skipWhiteSpace();
        if (*p == '\0') return;
        const char* name = p;
        while (*p != '\0' && !isWhiteSpace(*p) && !isOperatorChar(*p)) ++p;
        if (*p == '\0') return;
        const u32 field = fieldFromName(name, static_cast<std::size_t>(p - name));

        skipWhiteSpace();
        if (*p == '\0') return;
        const char* termText = p;
        while (isOperatorChar(*p)) ++p;
        skipWhiteSpace();
        if (*p == '\0') return;
        while (*p != '\0' && !isWhiteSpace(*p) && *p != '|' && *p != '&') ++p;

        _addFilterTerm(combinator, field, termText, static_cast<std::size_t>(p - termText));
    }
}

bool tTrace::_passesFilter(const char* component, const char* versionText, u32 line, const char* file,
                           u32 level) const noexcept
{
    if (filter == nullptr || filter->first == nullptr) return true;
    bool result = true;
    bool previous = false;
    for (const tTraceFilterTerm* term = filter->first; term != nullptr; term = term->next) {
        bool value = previous;
        if (term->op != kOperatorNone) {
            int comparison = 0;
            switch (term->field) {
                case kFieldComponentName:
                    comparison = compareText(component, term->value.text);
                    break;
                case kFieldComponentVersion:
                    comparison = compareText(versionText, term->value.text);
                    break;
                case kFieldFileName:
                    comparison = compareText(file, term->value.text);
                    break;
                case kFieldLineNumber:
                    comparison = compareNumbers(line, term->value.number);
                    break;
                case kFieldThreadId:
                    comparison = compareNumbers(tThreadUtility::getCurrentThreadId(), term->value.number);
                    break;
                default:
                    comparison = compareNumbers(level, term->value.number);
                    break;
            }
            value = holds(term->op, comparison);
        }
        switch (term->combinator) {
            case kCombinatorAnd:
                result = result && value;
                break;
            case kCombinatorOr:
                result = result || value;
                break;
            default:
                result = value;
                break;
        }
        previous = value;
    }
    return result;
}

void tTrace::_inquireFilter(tOptionTextWriter& writer) const noexcept
{
    if (filter == nullptr || filter->first == nullptr) return;
    writer.put(" --filter \"");
    for (const tTraceFilterTerm* term = filter->first; term != nullptr; term = term->next) {
        if (term->combinator == kCombinatorAnd) writer.put(" && ");
        if (term->combinator == kCombinatorOr) writer.put(" || ");
        writer.put(kTraceFieldWords[term->field]);
        // A term without an operator is written with a blank before its value,
        // which reads back as the same term.
        writer.put(term->op != kOperatorNone ? operatorText(term->op) : " ");
        if (isTextField(term->field))
            writer.put(term->value.text);
        else
            writer.putDecimal(term->value.number);
    }
    writer.put("\"");
}

}  // namespace nTALVEN100
