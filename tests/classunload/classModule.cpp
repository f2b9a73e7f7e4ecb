// A client module that records statuses with objects of its own classes: a
// status description, and a reportable in a description of the library's.
#include <talvenp/talvenp.h>

#include <cstdio>

using namespace nTALVEN100;

namespace plugin {

// The single reason number is the whole state. A field added here must also go into clone,
// writeExternal and readExternal, or a copied or read-back description would hold its default
// instead.
class tPluginDescription : public iStatus2Description {
public:
    TALVEN_CLASS_PATTERN_ON_HEAP(tPluginDescription, iStatus2Description)
    tPluginDescription() noexcept = default;
    explicit tPluginDescription(i32 reason) noexcept : _reason(reason) {}

    void toString(char* buffer, u32 size) const noexcept override
    {
        // A null buffer or a size of zero is left alone. Otherwise snprintf cuts the text to fit
        // and terminates it: a size of 8 gives "plugin " and the terminator.
        if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "plugin reason %d", static_cast<int>(_reason));
    }
    nQZORB100::iCloneable* clone(i32& status) const noexcept override
    {
        return patternClone(*this, status, [this](tPluginDescription& copy, i32&) { copy._reason = _reason; });
    }
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override
    {
        writer.writeI32(_reason, status);
    }
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override
    {
        reader.readI32(_reason, status);
    }

private:
    i32 _reason = 0;
};

class tPluginReportable : public iVariantReportable {
public:
    TALVEN_CLASS_PATTERN(tPluginReportable, iVariantReportable)
    tPluginReportable() noexcept = default;
    explicit tPluginReportable(i32 value) noexcept : _value(value) {}

    void generateReport(const iReportableTranslator& translator, tWideString& report,
                        tStatus2& status) const noexcept override
    {
        if (status.isFatal()) return;
        report.append(translator.getValuePrefix(status));
        report.append(translator.translateI32(_value, status));
    }
    u32 isEquivalent(const iVariantReportable& other, tStatus2&) const noexcept override
    {
        i32 code = 0;
        // The const_cast only serves the call of ___ORBGetTObject; nothing is changed through it
        // here. A null result of the cast counts as not equivalent, so _value is compared only
        // between two objects of this class.
        const auto* same =
            checkedCast<tPluginReportable>(&const_cast<iVariantReportable&>(other).___ORBGetTObject(), code);
        return same != nullptr && same->_value == _value ? 1 : 0;
    }
    nQZORB100::iCloneable* clone(i32& status) const noexcept override
    {
        return patternClone(*this, status, [this](tPluginReportable& copy, i32&) { copy._value = _value; });
    }
    void writeExternal(nQZORB100::iObjectWriter& writer, i32& status) const noexcept override
    {
        writer.writeI32(_value, status);
    }
    void readExternal(nQZORB100::iObjectReader& reader, i32& status) noexcept override
    {
        reader.readI32(_value, status);
    }

private:
    i32 _value = 0;
};

}  // namespace plugin

TALVEN_REGISTER_CLASS(plugin::tPluginDescription, "plugin::tPluginDescription")
TALVEN_REGISTER_CLASS(plugin::tPluginReportable, "plugin::tPluginReportable")

extern "C" __attribute__((visibility("default"))) void recordWithOwnDescription(tStatus2& status)
{
    // The unload test expects exactly -1007 from this recorder and -1008 from the other one, so
    // the codes must change on both sides together.
    status.setCode(-1007, "plugin", __FILE__, __LINE__);
    status.setDescription(plugin::tPluginDescription(7));
}

extern "C" __attribute__((visibility("default"))) void recordWithOwnReportable(tStatus2& status)
{
    status.setCode(-1008, "plugin", __FILE__, __LINE__);
    // Errors met while the description is built go into a status of their own, so they cannot
    // replace the -1008 just recorded in the caller's status.
    tStatus2 code;
    tStatus2Description description(code);
    // Here only the nested reportable, with the value 80, is of a class of this module; the
    // description around it is the library's.
    description.addReportItem(4, plugin::tPluginReportable(80), code);
    status.setDescription(description);
}
