#pragma once
#include <qzorb/object.h>
#include <qzpal/containers.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// An extension interface of a translator, offered through queryInterface (see
// iReportableTranslatorForEmptyContainers.h for how a translator offers one).
// The text of a 64-bit signed value; without it i64 values are rendered by
// translateI32 of their low 32 bits.
class TALVEN_API iReportableTranslatorForI64 : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iReportableTranslatorForI64, nQZORB100::tObject)
    ~iReportableTranslatorForI64() override;
    virtual tWideString translateI64(const i64& value, tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
