/*
 * Defines the members of the test classes that are kept out of the header and registers each
 * concrete and abstract class, including both template instances, under a "test::" name.
 */
#include "patternTestClasses.h"

#include "status/statusHeapInternal.h"

#include <cstring>

namespace talvenpTest {

void tTestDescription::toString(char* buffer, u32 size) const noexcept
{
    if (buffer == nullptr || size == 0) return;
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand:
    // size 5 gives "test" and a '\0'.
    std::strncpy(buffer, "test description", size - 1);
    buffer[size - 1] = '\0';
}

tOwnLibraryHeap::tOwnLibraryHeap(u32 size) : _heap(size, &_status), _saved(exchangeLibraryHeapForTesting(&_heap)) {}

// Runs before the members are destroyed, so the library lets go of _heap while it still exists.
tOwnLibraryHeap::~tOwnLibraryHeap() { exchangeLibraryHeapForTesting(_saved); }

}  // namespace talvenpTest

TALVEN_REGISTER_CLASS(talvenpTest::iTestReportable, "test::iTestReportable")
TALVEN_REGISTER_CLASS(talvenpTest::iTestExtension, "test::iTestExtension")
TALVEN_REGISTER_CLASS(talvenpTest::iTestOtherExtension, "test::iTestOtherExtension")
TALVEN_REGISTER_CLASS(talvenpTest::tTestTitle, "test::tTestTitle")
TALVEN_REGISTER_TEMPLATE_CLASS(talvenpTest::tTestValues<i32>, "test::tTestValues<i32>")
TALVEN_REGISTER_TEMPLATE_CLASS(talvenpTest::tTestValues<f64>, "test::tTestValues<f64>")
TALVEN_REGISTER_CLASS(talvenpTest::tTestTranslator, "test::tTestTranslator")
TALVEN_REGISTER_CLASS(talvenpTest::tTestDescription, "test::tTestDescription")
