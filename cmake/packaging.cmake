# Installation of the documentation and the Debian package built from the
# install rules (`cpack -G DEB` in the build folder).

include(GNUInstallDirs)

# Every program brings its own page; globbing picks up the companion
# programs' pages as they are added, and CONFIGURE_DEPENDS re-runs the
# configuration when one appears.
file(GLOB RTPSIM_MAN_PAGES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/man/*.1")
install(FILES ${RTPSIM_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The notes the README links to, beside it as in the source tree.
file(GLOB RTPSIM_DOC_NOTES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES ${RTPSIM_DOC_NOTES} DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

set(RTPSIM_PACKAGE_MAINTAINER "rtpsim developers <rtpsim@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rtpsim)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "the rtpsim developers")
set(CPACK_PACKAGE_CONTACT "${RTPSIM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RTPSIM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (from dpkg-dev) derives exact, versioned dependencies from
# the executables; without it the package names the run-time libraries every
# C++ program of this toolchain needs, and libpcap and libwiretap (with
# libwsutil and GLib), which rtpsim-profile reads captures with.
find_program(RTPSIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RTPSIM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libglib2.0-0, libpcap0.8, libstdc++6, libwiretap13, libwsutil14")
endif()

include(CPack)
