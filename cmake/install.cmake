# What "cmake --install" puts under the prefix, and the Debian package that "cpack -G DEB"
# makes of it: the three programs, the library with its header, a CMake package
# (find_package(rigcal) gives rigcal::rigcal), a pkg-config file, the examples; the man pages
# are installed by man/.
include(CMakePackageConfigHelpers)

install(TARGETS rigcal rigcal-synth rigcal-project RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS rigcal_lib EXPORT rigcalTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# librigcal.so.0, which the Python module loads.
install(TARGETS rigcal_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT librigcal0
  NAMELINK_SKIP)
install(FILES include/rigcal/rigcal.h include/rigcal/types.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rigcal)

set(RIGCAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rigcal)
install(EXPORT rigcalTargets NAMESPACE rigcal:: DESTINATION ${RIGCAL_CMAKE_DIR})
configure_package_config_file(cmake/rigcalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rigcalConfig.cmake INSTALL_DESTINATION ${RIGCAL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rigcalConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rigcalConfig.cmake
  ${PROJECT_BINARY_DIR}/rigcalConfigVersion.cmake DESTINATION ${RIGCAL_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that it works under any prefix.
file(RELATIVE_PATH RIGCAL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RIGCAL_PC_PREFIX "${RIGCAL_PC_PREFIX}")
configure_file(cmake/rigcal.pc.in ${PROJECT_BINARY_DIR}/rigcal.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rigcal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES examples/example.dat examples/example.stderr examples/example.stdout
  examples/example.truth DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY examples/cameras DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/consumer/CMakeLists.txt examples/consumer/main.cpp
  examples/consumer/plugin.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)

set(CPACK_PACKAGE_NAME rigcal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the rigcal developers")
set(CPACK_PACKAGE_CONTACT "rigcal developers <rigcal@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "camera calibration from one image of a three-dimensional target")
set(CPACK_PACKAGE_DESCRIPTION
  "rigcal calibrates a camera (rotation, translation, focal length, radial distortion and\n\
scale factor) from one image of a three-dimensional calibration target, reports the\n\
accuracy of the fit, and uses a calibration to project world points and trace lines of\n\
sight. With the programs rigcal, rigcal-synth and rigcal-project come the C++ library\n\
librigcal with its header, its CMake package and its pkg-config file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The dependencies come from the binaries, as dpkg-shlibdeps finds them (libcminpack1, the C
# and C++ runtimes); the library's users need cminpack's headers and pkg-config file too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcminpack-dev, pkg-config")
include(CPack)
