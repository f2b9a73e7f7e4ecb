# What the toolchain files of Debian's cross compilers share. Each sets
# TALVENP_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR and, when the target's
# programs cannot run on the build host, TALVENP_CROSS_QEMU (the qemu-user
# program that runs them), then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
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
if(TALVENP_CROSS_QEMU)
  find_program(TALVENP_QEMU NAMES ${TALVENP_CROSS_QEMU} ${TALVENP_CROSS_QEMU}-static REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVENP_QEMU} -L ${TALVENP_CROSS_SYSROOT})
endif()
