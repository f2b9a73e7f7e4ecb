#pragma once
#include <qzorb/object.h>
#include <qzpal/containers.h>
#include <qzpal/timeabsolute.h>
#include <qzpal/types.h>
#include <talvenp/classPattern.h>
#include <talvenp/export.h>
#include <talvenp/tStatus2.h>

namespace nTALVEN100 {

// An extension interface of a translator, offered through queryInterface (see
// iReportableTranslatorForEmptyContainers.h for how a translator offers one).
// The text of an absolute time; without it absolute times are not rendered.
class TALVEN_API iReportableTranslatorTimeAbsolute : public virtual nQZORB100::tObject {
public:
    TALVEN_ABSTRACT_CLASS_PATTERN(iReportableTranslatorTimeAbsolute, nQZORB100::tObject)
    ~iReportableTranslatorTimeAbsolute() override;
    virtual tWideString translateTimeAbsolute(const tSSTimeAbsolute& value, tStatus2& status) const noexcept = 0;
};

}  // namespace nTALVEN100
