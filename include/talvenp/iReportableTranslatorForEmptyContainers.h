#pragma once
#include <qzorb/object.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// An extension interface of a translator. A translator that offers one implements
// it on an object-broker object (usually itself) and returns that object from
// queryInterface when asked for the interface's class (staticGetClass). A
// missing extension is never an error: the reportable renders without it.
//
// A translator class that implements extensions applies the class pattern
// itself, naming the extensions as its bases, so that casts by class ID find them:
//
//   class tMyTranslator : public iReportableTranslator,
//                         public iReportableTranslatorForEmptyContainers {
//   public:
//       TALVEN_CLASS_PATTERN(tMyTranslator, iReportableTranslatorForEmptyContainers)
//       ...
//   };
//   TALVEN_REGISTER_CLASS(tMyTranslator, "myProduct::tMyTranslator")

// This one gives the text for a reportable that holds no value.
class TALVEN_API iReportableTranslatorForEmptyContainers : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iReportableTranslatorForEmptyContainers, nQZORB100::tObject)
    ~iReportableTranslatorForEmptyContainers() override;
    virtual tWideString translateEmptyContainer(tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
