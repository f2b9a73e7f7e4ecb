// talvenp-stream-fixture: writes this host's stream fixture (see
// streamFixture.h) to the file named on the command line, replacing it.
// scripts/stream-fixtures runs it on every host the library is built for.
#include "streamFixture.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvenp-stream-fixture FILE\n");
        return 2;
    }
    i32 status = 0;
    nQZORB100::tFileObjectWriter writer(argv[1], false, status);
    talvenpTest::writeFixture(talvenpTest::fixtureStatuses(), writer, status);
    writer.close(status);
    if (status < 0) {
        std::fprintf(stderr, "talvenp-stream-fixture: writing %s failed with %d\n", argv[1], static_cast<int>(status));
        return 1;
    }
    return 0;
}
