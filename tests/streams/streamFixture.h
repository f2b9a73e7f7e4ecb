#pragma once
// The content of the stream fixtures, which every host the library is built
// for writes (talvenp-stream-fixture) and every host reads back (test_streams):
// statuses with and without origin, one of them with a description that holds
// an item of every reportable class with values that show byte order and width
// (negative and 64-bit numbers, 16-bit units beyond ASCII, a GUID, a time).
//
// A fixture file is, value after value:
//   for each status of fixtureStatuses(): the status (tStatus2::writeExternal),
//   then, when it has an origin, its ten call-stack entries with writeU64 as
//   the writing host saw them (getCallStack64).
// The call stack is the one value that differs between hosts, and the
// entries after it let a reader check it all the same.
#include <qzorb/stream.h>
#include <talvenp/tStatus2.h>
#include <talvenp/tStatus2Description.h>

#include <vector>

namespace talvenpTest {

// The description with every reportable class, built anew.
void buildFixtureDescription(nTALVEN100::tStatus2Description& description, nTALVEN100::tStatus2& status);

// The statuses of a fixture, in file order, recorded anew here.
std::vector<nTALVEN100::tStatus2> fixtureStatuses();

// Writes the statuses and their call stacks as a fixture file holds them.
void writeFixture(const std::vector<nTALVEN100::tStatus2>& statuses, nQZORB100::iObjectWriter& writer, i32& status);

// Reads a fixture: its statuses and the call stacks written after them (ten
// entries for each status with an origin, none for one without). Stops at the
// first failure, which it leaves in status.
struct tFixture {
    std::vector<nTALVEN100::tStatus2> statuses;
    std::vector<std::vector<u64>> callStacks;
};
tFixture readFixture(nQZORB100::iObjectReader& reader, i32& status);

}  // namespace talvenpTest
