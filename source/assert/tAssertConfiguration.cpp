#include <qzpal/environment.h>
#include <qzpal/memory.h>
#include <talvenp/tAssertConfiguration.h>

#include "configuration/optionText.h"
#include "package/initOrder.h"
#include "utility/textInternal.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace nTALVEN100 {

namespace {

using tConfigElem = tAssertConfiguration::tConfigElem;

const char kDefaultCategory[] = "default";
const char kWarningCategory[] = "warning";
const char kStatusWarningCategory[] = "statusWarning";
const char kStatusFatalCategory[] = "statusFatal";

// The switches in the order of tConfigElem, which is also the order of inquire.
struct tOption {
    const char* name;
    bool tConfigElem::*setting;
};
// clang-format off
constexpr tOption kOptions[] = {
    {"--terminate", &tConfigElem::terminateOnViolation},
    {"--break", &tConfigElem::breakOnViolation},
    {"--hangonbreak", &tConfigElem::hangOnBreak},
    {"--preconditions", &tConfigElem::preconditions},
    {"--postconditions", &tConfigElem::postconditions},
    {"--classinvariants", &tConfigElem::classInvariants},
    {"--loopinvariants", &tConfigElem::loopInvariants},
    {"--checks", &tConfigElem::checks},
    {"--exceptions", &tConfigElem::exceptions},
};
// clang-format on

// Byte-wise order of unsigned characters, a prefix first. Category names are
// short, so an inline loop beats a call of strcmp on the query path.
inline int compareNames(const char* a, const char* b) noexcept
{
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

bool tConfigElem::*findOption(const char* token) noexcept
{
    for (const tOption& option : kOptions)
        if (std::strcmp(token, option.name) == 0) return option.setting;
    return nullptr;
}

// A name that is empty or only white space cannot be written back by inquire:
// its "--category" would swallow the next option when the text is applied again.
bool isBlankName(const char* name) noexcept
{
    for (; *name != '\0'; ++name)
        if (!isWhiteSpace(*name)) return false;
    return true;
}

bool holdsWhiteSpace(const char* name) noexcept
{
    for (; *name != '\0'; ++name)
        if (isWhiteSpace(*name)) return true;
    return false;
}

// inquire writes a name as one token, in double quotes when it holds white
// space. No token carries a name that begins with a double quote (it would open
// a quoted token that runs over the options after it) or that holds a double
// quote besides white space (the quote would end the quoted token early); such
// a name, which only a token array can bring, is not made, and neither is a
// blank one.
bool canBeWrittenBack(const char* name) noexcept
{
    if (isBlankName(name) || name[0] == '"') return false;
    return !holdsWhiteSpace(name) || std::strchr(name, '"') == nullptr;
}

// The library's own instance, built before every other static object of the library.
class tAssertConfigurationInstance final : public tAssertConfiguration {
public:
    tAssertConfigurationInstance() noexcept = default;
};

tAssertConfigurationInstance gAssertConfiguration TALVEN_INIT(TALVEN_INIT_PRIORITY_ASSERT);

}  // namespace

std::atomic<u64> tAssertConfiguration::_generation{1};

tAssertConfiguration& tAssertConfiguration::getInstance(char*) noexcept { return gAssertConfiguration; }

tAssertConfiguration::tAssertConfiguration() noexcept
{
    _categories.reserve(4);
    tConfigElem warning;
    warning.breakOnViolation = false;
    tConfigElem status;
    status.exceptions = false;
    if (_enterBuiltIn(kDefaultCategory, tConfigElem{})) _current = kDefaultCategory;
    _enterBuiltIn(kWarningCategory, warning);
    _enterBuiltIn(kStatusWarningCategory, status);
    _enterBuiltIn(kStatusFatalCategory, status);
    _changed();
    configure();
}

tAssertConfiguration::~tAssertConfiguration()
{
    // Saved configurations are discarded without being applied.
    for (const tSavedConfiguration& saved : _saved) _memDelete(saved.text);
    _saved.clear();
    for (const tCategory& category : _categories)
        if (category.owned) _memDelete(const_cast<char*>(category.name));
    _categories.clear();
    _current = nullptr;
    _changed();
}

namespace {

// The first of count entries sorted by name whose name is not below `name`.
template <class tEntry>
std::size_t lowerBoundIn(const tEntry* entries, std::size_t count, const char* name) noexcept
{
    std::size_t low = 0;
    for (std::size_t high = count; low < high;) {
        const std::size_t middle = low + (high - low) / 2;
        if (compareNames(entries[middle].name, name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

template <class tTable>
std::size_t lowerBoundIn(const tTable& table, const char* name) noexcept
{
    return lowerBoundIn(table.data(), table.size(), name);
}

template <class tTable>
auto* findIn(tTable& table, const char* name) noexcept
{
    const std::size_t index = lowerBoundIn(table, name);
    return index < table.size() && compareNames(table[index].name, name) == 0 ? &table[index] : nullptr;
}

// Room for n elements, grown by doubling so that a table filled one entry at a
// time is copied only a logarithmic number of times.
template <class tTable>
bool makeRoom(tTable& table, std::size_t n) noexcept
{
    if (n <= table.capacity()) return true;
    const std::size_t doubled = 2 * table.capacity();
    return table.reserve(doubled > n ? doubled : n) || table.reserve(n);
}

}  // namespace

std::size_t tAssertConfiguration::_lowerBound(const char* name) const noexcept
{
    return lowerBoundIn(_categories, name);
}

const tAssertConfiguration::tCategory* tAssertConfiguration::_find(const char* name) const noexcept
{
    return name != nullptr ? findIn(_categories, name) : nullptr;
}

tAssertConfiguration::tCategory* tAssertConfiguration::_find(const char* name) noexcept
{
    return const_cast<tCategory*>(static_cast<const tAssertConfiguration*>(this)->_find(name));
}

bool tAssertConfiguration::_isOn(const char* category, bool tConfigElem::*setting) const noexcept
{
    const tCategory* entry = _find(category);
    return entry != nullptr && entry->settings.*setting;
}

void tAssertConfiguration::_set(const char* category, bool tConfigElem::*setting, bool on) noexcept
{
    if (tCategory* entry = _find(category)) {
        entry->settings.*setting = on;
        _changed();
    }
}

bool tAssertConfiguration::_enterBuiltIn(const char* name, const tConfigElem& settings) noexcept
{
    return _categories.insert(_lowerBound(name), tCategory{name, false, settings});
}

// Makes the named category current, creating it with the default settings when
// it is new. When it cannot be created, no category is current, so that the
// options meant for it change nothing else. A new category joins the list of
// this call's new categories; room for it in the table is made at once, so that
// the merge at the end cannot fail.
void tAssertConfiguration::_selectCategory(const char* name, tVector<tCategory>& fresh) noexcept
{
    if (name[0] == '-' && name[1] == '-') {
        const tCategory* fallback = _find(kDefaultCategory);
        _current = fallback != nullptr ? fallback->name : nullptr;
        return;
    }
    if (const tCategory* known = _findWhileConfiguring(name, fresh)) {
        _current = known->name;
        return;
    }
    _current = nullptr;
    if (!canBeWrittenBack(name)) return;
    // The list is merged when it has grown to about the square root of the
    // table: inserting into it and merging it then cost about the same.
    if (fresh.size() >= 64 && fresh.size() * fresh.size() >= _categories.size()) _mergeFresh(fresh);
    if (!makeRoom(_categories, _categories.size() + fresh.size() + 1) || !makeRoom(fresh, fresh.size() + 1)) return;
    const std::size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(_memNewUsingCRT(length + 1, kMemFlagsLongLived, nullptr));
    if (copy == nullptr) return;
    std::memcpy(copy, name, length + 1);
    // The room was made above, so the insertion cannot fail.
    fresh.insert(lowerBoundIn(fresh, copy), tCategory{copy, true, tConfigElem{}});
    _current = copy;
}

tAssertConfiguration::tCategory* tAssertConfiguration::_findWhileConfiguring(const char* name,
                                                                             tVector<tCategory>& fresh) noexcept
{
    if (name == nullptr) return nullptr;
    if (tCategory* entry = findIn(_categories, name)) return entry;
    return findIn(fresh, name);
}

// Merges the new categories into the table, from the back, in the room that
// _selectCategory made for them. Each new entry finds its place by a binary
// search, and the entries behind it move as one block, so that the names of
// the table (each in memory of its own) are read only by the searches.
void tAssertConfiguration::_mergeFresh(tVector<tCategory>& fresh) noexcept
{
    static_assert(std::is_trivially_copyable_v<tCategory>, "entries move as bytes");
    if (fresh.empty()) return;
    std::size_t from = _categories.size();
    std::size_t taken = fresh.size();
    if (!_categories.resize(from + taken)) return;  // cannot fail: the room is there
    tCategory* const table = _categories.data();
    for (; taken > 0; --taken) {
        const tCategory& entry = fresh[taken - 1];
        const std::size_t low = lowerBoundIn(table, from, entry.name);
        std::memmove(static_cast<void*>(table + low + taken), table + low, (from - low) * sizeof(tCategory));
        table[low + taken - 1] = entry;
        from = low;
    }
    fresh.clear();
}

void tAssertConfiguration::configure(int count, char** tokens) noexcept
{
    if (tokens == nullptr || count <= 0) return;
    _changed();
    // The setting that waits for its value. It points into the table or the list
    // of new categories, which only change after "--category", and never while a
    // value is pending.
    bool* pending = nullptr;
    tVector<tCategory> fresh;
    bool expectCategory = false;
    for (int i = 0; i < count; ++i) {
        const char* token = tokens[i] != nullptr ? tokens[i] : "";
        if (pending != nullptr) {
            const bool on = std::strcmp(token, "on") == 0;
            const bool off = !on && std::strcmp(token, "off") == 0;
            *pending = !off;
            pending = nullptr;
            if (on || off) continue;
            // Any other token is read as an option of its own.
        } else if (expectCategory) {
            expectCategory = false;
            _selectCategory(token, fresh);
            continue;
        }
        if (std::strcmp(token, "--category") == 0) {
            expectCategory = true;
            continue;
        }
        if (bool tConfigElem::*setting = findOption(token)) {
            if (tCategory* current = _findWhileConfiguring(_current, fresh)) pending = &(current->settings.*setting);
        }
    }
    // A switch without a value means on.
    if (pending != nullptr) *pending = true;
    _mergeFresh(fresh);
}

void tAssertConfiguration::configure() noexcept
{
    if (const char* text = palGetEnvironmentVariable("QZM_ASSERT_CONFIG")) configure(text);
}

void tAssertConfiguration::inquire(char* buffer, unsigned int size, unsigned int* length) noexcept
{
    tOptionTextWriter writer(buffer, size);
    for (const tCategory& category : _categories) {
        writer.put(" --category ");
        const bool quoted = holdsWhiteSpace(category.name);
        if (quoted) writer.put("\"");
        writer.put(category.name);
        if (quoted) writer.put("\"");
        for (const tOption& option : kOptions) {
            writer.put(" ");
            writer.put(option.name);
            writer.put(category.settings.*option.setting);
        }
    }
    writer.finish(length);
}

void tAssertConfiguration::pushConfiguration() noexcept
{
    char* text = _saveConfigurationText();
    if (text == nullptr) return;
    if (!_saved.push_back(tSavedConfiguration{_current, text})) _memDelete(text);
}

void tAssertConfiguration::popConfiguration() noexcept
{
    if (_saved.empty()) return;
    const tSavedConfiguration saved = _saved.back();
    _saved.pop_back();
    // Applying the text leaves its last category current; the saved one comes
    // back. Names are never freed while the object lives, so it is still valid.
    _applyConfigurationText(saved.text);
    _current = saved.current;
    _changed();
}

// The three members of each setting.
#define TALVEN_ASSERT_SETTING(query, enable, disable, setting)                                                        \
    bool tAssertConfiguration::query(const char* category) const noexcept                                             \
    {                                                                                                                 \
        return _isOn(category, &tConfigElem::setting);                                                                \
    }                                                                                                                 \
    void tAssertConfiguration::enable(const char* category) noexcept { _set(category, &tConfigElem::setting, true); } \
    void tAssertConfiguration::disable(const char* category) noexcept { _set(category, &tConfigElem::setting, false); }

TALVEN_ASSERT_SETTING(terminateOnViolationIsEnabled, enableTerminateOnViolation, disableTerminateOnViolation,
                      terminateOnViolation)
TALVEN_ASSERT_SETTING(breakOnViolationIsEnabled, enableBreakOnViolation, disableBreakOnViolation, breakOnViolation)
TALVEN_ASSERT_SETTING(hangOnBreakIsEnabled, enableHangOnBreak, disableHangOnBreak, hangOnBreak)
TALVEN_ASSERT_SETTING(preconditionsAreEnabled, enablePreconditions, disablePreconditions, preconditions)
TALVEN_ASSERT_SETTING(postconditionsAreEnabled, enablePostconditions, disablePostconditions, postconditions)
TALVEN_ASSERT_SETTING(classInvariantsAreEnabled, enableClassInvariants, disableClassInvariants, classInvariants)
TALVEN_ASSERT_SETTING(loopInvariantsAreEnabled, enableLoopInvariants, disableLoopInvariants, loopInvariants)
TALVEN_ASSERT_SETTING(checksAreEnabled, enableChecks, disableChecks, checks)
TALVEN_ASSERT_SETTING(exceptionsAreEnabled, enableExceptions, disableExceptions, exceptions)

#undef TALVEN_ASSERT_SETTING

}  // namespace nTALVEN100
