#pragma once
#include <qzpal/containers.h>
#include <talvenp/export.h>
#include <talvenp/tConfigurable.h>

#include <atomic>

namespace nTALVEN100 {

// Which families of contract checks are evaluated, and how a violation is
// reacted to, for each named assertion category.
//
// The one instance is built when the library is loaded, with the categories
// "default", "warning", "statusWarning" and "statusFatal", and applies the
// option text of the environment variable "QZM_ASSERT_CONFIG". Later option text
// ("--category <name>" and the nine switches below, each followed by "on" or
// "off") changes it; inquire writes the whole configuration back in that
// language, and pushConfiguration/popConfiguration save and restore it.
//
// Category names are case-sensitive. The queries answer false for a category
// that does not exist, and the enable and disable members never create one; only
// "--category" with a new name does, with the default settings of tConfigElem.
//
// No lock is taken: callers serialise changes of the configuration with each
// other and with the checks that query it.
class TALVEN_API tAssertConfiguration : public tConfigurable {
public:
    // The settings of one category, in the order of their options:
    //   "--terminate", "--break", "--hangonbreak", "--preconditions",
    //   "--postconditions", "--classinvariants", "--loopinvariants", "--checks",
    //   "--exceptions".
    // By default only terminating on a violation is off.
    struct tConfigElem {
        bool terminateOnViolation = false;
        bool breakOnViolation = true;
        bool hangOnBreak = true;
        bool preconditions = true;
        bool postconditions = true;
        bool classInvariants = true;
        bool loopInvariants = true;
        bool checks = true;
        bool exceptions = true;
    };

    // The single instance; the argument is ignored.
    static tAssertConfiguration& getInstance(char* name = nullptr) noexcept;

    ~tAssertConfiguration() override;
    tAssertConfiguration(const tAssertConfiguration&) = delete;
    tAssertConfiguration& operator=(const tAssertConfiguration&) = delete;

    // Queries: true when the category exists and the setting is on. They run on
    // every contract check, so they only search the table and never allocate.
    bool terminateOnViolationIsEnabled(const char* category) const noexcept;
    bool breakOnViolationIsEnabled(const char* category) const noexcept;
    bool hangOnBreakIsEnabled(const char* category) const noexcept;
    bool preconditionsAreEnabled(const char* category) const noexcept;
    bool postconditionsAreEnabled(const char* category) const noexcept;
    bool classInvariantsAreEnabled(const char* category) const noexcept;
    bool loopInvariantsAreEnabled(const char* category) const noexcept;
    bool checksAreEnabled(const char* category) const noexcept;
    bool exceptionsAreEnabled(const char* category) const noexcept;

    // A number that changes with every change of the configuration (configure,
    // the enable and disable members, pop, construction and destruction) and is
    // never 0. A check site keeps its category's answer together with the number
    // it was read at, and asks again only when the number has moved on.
    static u64 generation() noexcept { return _generation.load(std::memory_order_relaxed); }

    // Switch one setting of an existing category; nothing for an unknown one.
    void enableTerminateOnViolation(const char* category) noexcept;
    void disableTerminateOnViolation(const char* category) noexcept;
    void enableBreakOnViolation(const char* category) noexcept;
    void disableBreakOnViolation(const char* category) noexcept;
    void enableHangOnBreak(const char* category) noexcept;
    void disableHangOnBreak(const char* category) noexcept;
    void enablePreconditions(const char* category) noexcept;
    void disablePreconditions(const char* category) noexcept;
    void enablePostconditions(const char* category) noexcept;
    void disablePostconditions(const char* category) noexcept;
    void enableClassInvariants(const char* category) noexcept;
    void disableClassInvariants(const char* category) noexcept;
    void enableLoopInvariants(const char* category) noexcept;
    void disableLoopInvariants(const char* category) noexcept;
    void enableChecks(const char* category) noexcept;
    void disableChecks(const char* category) noexcept;
    void enableExceptions(const char* category) noexcept;
    void disableExceptions(const char* category) noexcept;

    using tConfigurable::configure;
    // Applies option tokens. Options apply to the current category, which
    // "--category <name>" selects (creating the category when it is new) and
    // which persists between calls. A switch without "on" or "off" after it
    // means on; tokens that are no option are skipped.
    void configure(int count, char** tokens) noexcept override;
    // Applies "QZM_ASSERT_CONFIG" when it is set.
    void configure() noexcept override;
    // Every category in ascending byte order of its name:
    // " --category <name> --terminate off --break on ... --exceptions on".
    void inquire(char* buffer, unsigned int size, unsigned int* length) noexcept override;
    // Saves the current category and the inquire text; when the memory for them
    // cannot be had, nothing is saved.
    void pushConfiguration() noexcept override;
    // Applies the text saved last and makes its category current again; nothing
    // when nothing is saved.
    void popConfiguration() noexcept override;

protected:
    // Built with the four built-in categories; applies "QZM_ASSERT_CONFIG".
    tAssertConfiguration() noexcept;

private:
    struct tCategory {
        const char* name;  // a constant of the library, or an owned copy
        bool owned;
        tConfigElem settings;
    };
    struct tSavedConfiguration {
        const char* current;
        char* text;
    };

    std::size_t _lowerBound(const char* name) const noexcept;
    const tCategory* _find(const char* name) const noexcept;
    tCategory* _find(const char* name) noexcept;
    bool _isOn(const char* category, bool tConfigElem::*setting) const noexcept;
    void _set(const char* category, bool tConfigElem::*setting, bool on) noexcept;
    bool _enterBuiltIn(const char* name, const tConfigElem& settings) noexcept;
    // Categories made by one call of configure wait in a sorted list of their
    // own and join the table in one merge, so that loading many categories in
    // any order takes no quadratic time.
    void _selectCategory(const char* name, tVector<tCategory>& fresh) noexcept;
    tCategory* _findWhileConfiguring(const char* name, tVector<tCategory>& fresh) noexcept;
    void _mergeFresh(tVector<tCategory>& fresh) noexcept;
    static void _changed() noexcept { _generation.fetch_add(1, std::memory_order_relaxed); }

    // Read by every check site; relaxed, since configuration and checks do not
    // overlap (callers serialise them).
    static std::atomic<u64> _generation;

    tVector<tCategory> _categories;  // sorted by name
    const char* _current = nullptr;  // the name of a table entry, or null
    tVector<tSavedConfiguration> _saved;
};

}  // namespace nTALVEN100
