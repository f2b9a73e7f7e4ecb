#pragma once
#include <talvenp/classPattern.h>

#include "package/initOrder.h"

// Registration lines of the library's own classes: interfaces are registered
// before any concrete class, in the order of the library's static objects.
//   TALVEN_REGISTER_INTERFACE(iVariantReportable, "nTALVEN100::iVariantReportable")
//   TALVEN_REGISTER_LIBRARY_CLASS(tTitleReportable, "nTALVEN100::tTitleReportable")
//   TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(tIntrinsicTypeReportable<i32>,
//                                          "nTALVEN100::tIntrinsicTypeReportable<i32>")
#define TALVEN_REGISTER_INTERFACE(Class, Name) \
    QZORB_REGISTER_CLASS_WITH_PRIORITY(Class, Name, TALVEN_INIT_PRIORITY_INTERFACES)
#define TALVEN_REGISTER_LIBRARY_CLASS(Class, Name) \
    QZORB_REGISTER_CLASS_WITH_PRIORITY(Class, Name, TALVEN_INIT_PRIORITY_CLASSES)
#define TALVEN_REGISTER_LIBRARY_TEMPLATE_CLASS(Class, Name) \
    QZORB_REGISTER_TEMPLATE_CLASS_WITH_PRIORITY(Class, Name, TALVEN_INIT_PRIORITY_CLASSES)
