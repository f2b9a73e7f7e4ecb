# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain
# (g++-aarch64-linux-gnu); programs built here run through qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALVENP_CROSS_TRIPLE aarch64-linux-gnu)
set(TALVENP_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debianCross.cmake)
