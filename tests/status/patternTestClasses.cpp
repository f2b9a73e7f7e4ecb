#include "patternTestClasses.h"

#include "status/statusHeapInternal.h"

#include <cstring>

namespace nPATTERNTEST {

void tTestDescription::toString(char* buffer, u32 size) const noexcept
{
    if (buffer == nullptr || size == 0) return;
    std::strncpy(buffer, "test description", size - 1);
    buffer[size - 1] = '\0';
}

tOwnLibraryHeap::tOwnLibraryHeap(u32 size) : _heap(size, &_status), _saved(exchangeLibraryHeapForTesting(&_heap)) {}

tOwnLibraryHeap::~tOwnLibraryHeap() { exchangeLibraryHeapForTesting(_saved); }

}  // namespace nPATTERNTEST

TALVEN_REGISTER_CLASS(nPATTERNTEST::iTestReportable, "test::iTestReportable")
TALVEN_REGISTER_CLASS(nPATTERNTEST::iTestExtension, "test::iTestExtension")
TALVEN_REGISTER_CLASS(nPATTERNTEST::iTestOtherExtension, "test::iTestOtherExtension")
TALVEN_REGISTER_CLASS(nPATTERNTEST::tTestTitle, "test::tTestTitle")
TALVEN_REGISTER_TEMPLATE_CLASS(nPATTERNTEST::tTestValues<i32>, "test::tTestValues<i32>")
TALVEN_REGISTER_TEMPLATE_CLASS(nPATTERNTEST::tTestValues<f64>, "test::tTestValues<f64>")
TALVEN_REGISTER_CLASS(nPATTERNTEST::tTestTranslator, "test::tTestTranslator")
TALVEN_REGISTER_CLASS(nPATTERNTEST::tTestDescription, "test::tTestDescription")
