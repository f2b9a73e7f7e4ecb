# Cross build for big-endian 64-bit IBM Z Linux with Debian's s390x-linux-gnu
# toolchain (g++-s390x-linux-gnu); programs built here run through qemu-user.
# The only big-endian host the project is built for: it proves that what the
# library writes to streams does not depend on the byte order of the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(TALVENP_CROSS_TRIPLE s390x-linux-gnu)
set(TALVENP_CROSS_SYSROOT /usr/${TALVENP_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${TALVENP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TALVENP_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${TALVENP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TALVENP_QEMU_S390X NAMES qemu-s390x qemu-s390x-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVENP_QEMU_S390X} -L ${TALVENP_CROSS_SYSROOT})
