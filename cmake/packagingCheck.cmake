# Read by cpack before it makes the packages: Debian packages of talvenp
# install into /usr, so that the libraries land where the dynamic loader, CMake
# and pkg-config find them. A build configured for another prefix would make
# packages that scatter files into that prefix instead.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "talvenp: Debian packages install into /usr, but this build was configured for "
                      "'${CPACK_PACKAGING_INSTALL_PREFIX}': configure it with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
