# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain
# (g++-aarch64-linux-gnu); programs built here run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TALVENP_CROSS_TRIPLE aarch64-linux-gnu)
set(TALVENP_CROSS_SYSROOT /usr/${TALVENP_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${TALVENP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TALVENP_CROSS_TRIPLE}-g++)

# Libraries and headers of the target come from the cross sysroot only; the
# build host's programs (ninja, the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH ${TALVENP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and test discovery run the test programs through user-mode emulation,
# with the target's dynamic loader and libraries taken from the sysroot.
find_program(TALVENP_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVENP_QEMU_AARCH64} -L ${TALVENP_CROSS_SYSROOT})
