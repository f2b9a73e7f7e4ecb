#pragma once
#include <qzpal/types.h>

#include <cstdint>

namespace nQZORB100 {

// One byte of a stream or of a fixed field.
using tByte = std::uint8_t;

// The status codes the object broker sets. Every broker operation takes the
// caller's code by reference last and combines its own code with it by the merge
// rule (palMergeStatus): an error is never overwritten, an error replaces a
// warning, a warning replaces only success.
enum : i32 {
    kOrbStatusSuccess = 0,
    kOrbStatusOutOfMemory = -50352,           // an allocation of the broker failed
    kOrbStatusInvertedVersionRange = -50000,  // compareVersion: the newest version lies below the oldest
    kOrbStatusNeedsNewerVersion = -50252,     // compareVersion: the caller needs a newer broker
    kOrbStatusRangeTooOld = -50253,           // compareVersion: the range ends before the oldest version served
    kOrbStatusClassNotFound = -88301,         // no class is registered under the name, or it was withdrawn
    kOrbStatusNestedObjectFailed = -88302,    // a nested object could not be made or read; its data was skipped
    kOrbStatusTypeMismatch = -88303,          // the next value of the stream is of another type
    kOrbStatusEndOfData = -88304,             // the stream holds no further value (or only part of one)
    kOrbStatusInvalidArgument = -88305,       // a null or empty handle, a bad name, a value too long to encode
    kOrbStatusAbstractClass = -88306,         // an abstract class was asked to create or delete an object
    kOrbStatusCountExceedsData = -88307,      // a count read from a stream cannot fit in the data left
    kOrbStatusDuplicateClass = -88308,        // a class of that name is already registered
    kOrbStatusIoFailed = -88309,              // a file of a stream could not be opened, read or written
    kOrbStatusNestingTooDeep = -88311,        // objects nested deeper than kOrbMaxNestingDepth
    kOrbStatusWrongClass = -88312,            // a deleter was handed an object of another class
    // A warning: inside a nested object, a read found that object's own data
    // used up. The reading object stops; the broker then answers -88302 for the
    // object instead of letting it consume the stream that follows it.
    kOrbStatusEndOfObject = 88800
};

// Objects nested in objects deeper than this are neither written nor read, so a
// corrupt or hostile stream cannot exhaust the stack.
enum : unsigned { kOrbMaxNestingDepth = 32 };

// Class names are narrow texts of 1 to kOrbMaxClassNameLength bytes.
enum : unsigned { kOrbMaxClassNameLength = 255 };

}  // namespace nQZORB100
