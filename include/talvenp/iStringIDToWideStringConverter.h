#pragma once
#include <qzorb/object.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// Turns numeric string IDs into text. Callers implement converters as concrete
// object-broker classes registered under a name of their own; a string-proxy
// reportable that carries that name makes one converter by it for every report
// it renders (through the class's factory, so the class needs a default
// constructor) and destroys it right after.
//
//   class tMessageCatalog : public iStringIDToWideStringConverter {
//   public:
//       TALVEN_CLASS_PATTERN(tMessageCatalog, iStringIDToWideStringConverter)
//       tWideString convert(i32 stringID, tStatus2& status) const noexcept override;
//   };
//   TALVEN_REGISTER_CLASS(tMessageCatalog, "myProduct::tMessageCatalog")
class TALVEN_API iStringIDToWideStringConverter : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iStringIDToWideStringConverter, nQZORB100::tObject)
    ~iStringIDToWideStringConverter() override;
    // The text for the string ID.
    virtual tWideString convert(i32 stringID, tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
