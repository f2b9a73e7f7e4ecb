#pragma once
#include <qzpal/types.h>

namespace nTALVEN100 {

// The status codes that the library itself sets. Negative codes are errors,
// positive codes warnings, 0 is success.
enum : i32 {
    kStatusSuccess = 0,
    kStatusOutOfMemory = -50352,           // an allocation failed, or the status-description heap is full
    kStatusInvalidHeapBlock = -50354,      // a block given back to the status-description heap is invalid
    kStatusNoImplementation = -50150,      // a status description has no implementation object
    kStatusIndexOutOfRange = -88600,       // an index lies beyond the end of a status description
    kStatusWrongClass = -89000,            // an object is not of the expected class
    kStatusAbstractClass = -88306,         // an abstract class was asked to create or delete an object
    kStatusInvertedVersionRange = -50000,  // a caller's version range is inverted
    kStatusNeedsNewerLibrary = -50252,     // the caller needs a newer library
    kStatusRangeTooOld = -50253,           // the caller's range ends before the oldest version served
    kStatusNestedObjectFailed = -88302,    // the object broker could not make or read a nested object
    kStatusReaderStop = 88800              // the object broker's reader asks the reading object to stop
};

// The merge rule: a new code is taken when it is not 0, the current code is not
// an error, and the current code is success or the new code is an error.
constexpr bool statusTakesCode(i32 current, i32 code) noexcept
{
    return code != 0 && current >= 0 && (current == 0 || code < 0);
}
inline void mergeStatusCode(i32& current, i32 code) noexcept
{
    if (statusTakesCode(current, code)) current = code;
}

}  // namespace nTALVEN100
