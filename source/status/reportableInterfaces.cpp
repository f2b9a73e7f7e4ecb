// The interfaces of reportables and translators, registered before any concrete
// class of the library.
#include <talvenp/iReportableTranslator.h>
#include <talvenp/iReportableTranslatorForEmptyContainers.h>
#include <talvenp/iReportableTranslatorForI64.h>
#include <talvenp/iReportableTranslatorTimeAbsolute.h>
#include <talvenp/iStringIDToWideStringConverter.h>
#include <talvenp/iVariantReportable.h>

#include "status/classRegistration.h"

namespace nTALVEN100 {

iReportableTranslator::~iReportableTranslator() = default;

// Renders a bool through the translator's number text: true goes in as 1 and false as 0. The
// result therefore follows whatever format translateU32 uses, and an error it sets lands on the
// caller's status.
tWideString iReportableTranslator::translateBool(bool value, tStatus2& status) const noexcept
{
    return translateU32(value ? 1u : 0u, status);
}

iVariantReportable::~iVariantReportable() = default;
iReportableTranslatorForEmptyContainers::~iReportableTranslatorForEmptyContainers() = default;
iReportableTranslatorForI64::~iReportableTranslatorForI64() = default;
iReportableTranslatorTimeAbsolute::~iReportableTranslatorTimeAbsolute() = default;
iStringIDToWideStringConverter::~iStringIDToWideStringConverter() = default;

// These lines use the interface priority, while the concrete reportables register with the class
// priority, so moving one to the other macro would change when it is registered. The name is a
// separate literal: renaming the C++ class leaves the registered name as it is until the string is
// changed too.
TALVEN_REGISTER_INTERFACE(iReportableTranslatorForEmptyContainers,
                          "nTALVEN100::iReportableTranslatorForEmptyContainers")
TALVEN_REGISTER_INTERFACE(iReportableTranslatorForI64, "nTALVEN100::iReportableTranslatorForI64")
TALVEN_REGISTER_INTERFACE(iReportableTranslatorTimeAbsolute, "nTALVEN100::iReportableTranslatorTimeAbsolute")
TALVEN_REGISTER_INTERFACE(iStringIDToWideStringConverter, "nTALVEN100::iStringIDToWideStringConverter")
TALVEN_REGISTER_INTERFACE(iVariantReportable, "nTALVEN100::iVariantReportable")

}  // namespace nTALVEN100
