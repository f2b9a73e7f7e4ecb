// Builds a status description, attaches it to a status and prints its report
// through the English translator.
#include <talvenp/talvenp.h>

#include "englishTranslator.h"

#include <cstdio>
#include <string>

using namespace nTALVEN100;

namespace {

// These numbers tie each item of the description to its label, so the same constant goes to
// setUsageTypeLabel and to the call that adds the item.
enum : i32 { kCannotOpen = 1, kMessage = 2 };

// A converter that names the product's message IDs.
class tMessageCatalog : public iStringIDToWideStringConverter {
public:
    TALVEN_CLASS_PATTERN(tMessageCatalog, iStringIDToWideStringConverter)
    tWideString convert(i32 stringID, tStatus2&) const noexcept override
    {
        switch (stringID) {
            case 100:
                return tWideString(u"the file is locked by another program");
            case 101:
                return tWideString(u"try again later");
            default:
                return tWideString(u"(unknown message)");
        }
    }
};

// Each UTF-16 unit outside ASCII becomes one "?", so a surrogate pair gives two.
std::string narrow(const tWideString& text)
{
    std::string result;
    for (tWideChar unit : text) result.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return result;
}

}  // namespace

// This name must match the one passed to tStringProxyReportable in main, which refers to the
// catalog by that text alone.
TALVEN_REGISTER_CLASS(tMessageCatalog, "example::tMessageCatalog")

int main()
{
    talvenpExample::tEnglishTranslator translator;
    translator.setUsageTypeLabel(kCannotOpen, u"Cannot open the configuration");
    translator.setUsageTypeLabel(kMessage, u"Reason");

    // Collects problems from building the description and generating the report. It is separate
    // from the failure being described, whose code -1 therefore does not affect the exit code.
    tStatus2 status;
    tStatus2Description description(status);
    description.addHeader(kCannotOpen, status);
    tVector<i32> messages;
    messages.push_back(100);
    messages.push_back(101);
    description.addReportItem(kMessage, tStringProxyReportable(messages, "example::tMessageCatalog", status), status);
    description.addNewline(status);

    tStatus2 failure;
    failure.setCode(-1, "example", __FILE__, __LINE__);
    failure.setDescription(description);

    tWideString report;
    const iStatus2Description* attached = failure.getImplementation()->getDescription();
    i32 code = 0;
    // The status hands back the interface type, so it is cast to the concrete class before
    // generateReport is called. On null the report stays empty and only the status line has text.
    const auto* carried = checkedCast<tStatus2Description>(attached, code);
    if (carried != nullptr) carried->generateReport(translator, report, status);
    std::printf("%s\n(status %d)\n", narrow(report).c_str(), static_cast<int>(status.getCode()));
    return status.isFatal() ? 1 : 0;
}
