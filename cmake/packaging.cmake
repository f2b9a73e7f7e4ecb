# Debian packages, made by cpack from the install rules:
#
#   libtalvenp${TALVENP_SOVERSION}     component runtime: the three shared libraries
#   libtalvenp-dev  component development: the headers, the CMake package,
#                   talvenp.pc, the links libtalvenp.so (and the two others)
#                   that a link needs, the tools and the GDB pretty-printers
#
# The packages install into /usr, so configure the build with
# -DCMAKE_INSTALL_PREFIX=/usr: GNUInstallDirs then chooses the multiarch
# library directory (lib/x86_64-linux-gnu on Debian), where the dynamic loader,
# find_package and pkg-config look without being told. Then, in the build
# directory:
#
#   cpack -G DEB          # libtalvenp${TALVENP_SOVERSION}_<version>_<arch>.deb, libtalvenp-dev_...
#
# scripts/run packages does all of this and installs, uses and removes them.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()  # a project that builds us in its tree packages itself
endif()

set(CPACK_PACKAGE_NAME talvenp)
set(CPACK_PACKAGE_VENDOR "talvenp")
set(CPACK_PACKAGE_CONTACT "talvenp maintainers <talvenp@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Diagnostics library: contract checks, trace engine and rich status objects")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packagingCheck.cmake)

set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/talvenp")
# A shlibs file for packages built against ours, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtalvenp${TALVENP_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "talvenp diagnostics library: the shared libraries
 The shared libraries libtalvenp (contract checks, the trace engine, status
 objects), libqzorbp (the object broker) and libqzpalp (the platform layer).")
# The libraries' own dependencies (libc6, libstdc++6, libgcc-s1) are read from
# them by dpkg-shlibdeps.
find_program(TALVENP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVENP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtalvenp-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "talvenp diagnostics library: development files
 The headers, the CMake package (find_package(talvenp)), talvenp.pc for
 pkg-config, the tool talvenp-status, which prints status files, and the GDB
 pretty-printers of tStatus2 and tStatus2Description.")
# Exactly the libraries these headers describe; the tool needs nothing else.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtalvenp${TALVENP_SOVERSION} (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "pkg-config")

include(CPack)
