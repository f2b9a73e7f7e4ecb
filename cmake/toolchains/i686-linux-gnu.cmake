# Build for 32-bit x86 Linux (ILP32) with Debian's i686-linux-gnu toolchain
# (g++-i686-linux-gnu). Debian's g++-multilib would do the same with -m32, but it
# cannot be installed beside the other cross compilers, which the project needs
# too. An x86-64 kernel runs the programs natively: they are linked against the
# toolchain's own dynamic loader and libraries, so no emulator is needed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TALVENP_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debianCross.cmake)

# The host has no 32-bit loader of its own (/lib/ld-linux.so.2): programs name
# the toolchain's, and find its libraries there.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${TALVENP_CROSS_SYSROOT}/lib/ld-linux.so.2 -Wl,-rpath,${TALVENP_CROSS_SYSROOT}/lib")
