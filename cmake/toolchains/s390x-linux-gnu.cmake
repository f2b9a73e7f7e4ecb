# Cross build for big-endian 64-bit IBM Z Linux with Debian's s390x-linux-gnu
# toolchain (g++-s390x-linux-gnu); programs built here run through qemu-user.
# The only big-endian host the project is built for: it proves that what the
# library writes to streams does not depend on the byte order of the host.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TALVENP_CROSS_TRIPLE s390x-linux-gnu)
set(TALVENP_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debianCross.cmake)
