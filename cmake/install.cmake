# SPDX-License-Identifier: MIT
# What "cmake --install" puts under the prefix, and the Debian packages that "cpack -G DEB"
# makes of it, one per install component:
#   rigcal         the three programs, their manual pages (installed by man/) and the examples;
#   librigcal1     the shared library librigcal.so.1;
#   rigcal-detect  rigcal-target, rigcal-detect and rigcal-undistort, their manual pages and the
#                  example target
#                  (when built with detection): the one package that needs OpenCV;
#   librigcal-dev  the headers, the static library, the link librigcal.so, the CMake package
#                  (find_package(rigcal) gives rigcal::rigcal, static, and rigcal::rigcal_shared)
#                  and the pkg-config file;
#   librigcal-detect-dev  the detection library (when built with detection): its header
#                  rigcal/detect.h, the static library librigcal-detect.a, its part of the
#                  CMake package (rigcal::rigcal_detect) and its pkg-config file rigcal-detect;
#                  the one development package that needs OpenCV.
# Each package gets the copyright file and the changelog in /usr/share/doc/PACKAGE. Another
# package is one install(... COMPONENT NAME) of its files and one rigcal_deb_package() line.
include(CMakePackageConfigHelpers)

install(TARGETS rigcal rigcal-synth rigcal-project rigcal-check rigcal-diff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT rigcal)
# A shared library is not executable (Debian's policy): mode 0644.
install(TARGETS rigcal_shared EXPORT rigcalTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT librigcal1
    NAMELINK_COMPONENT librigcal-dev
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS rigcal_lib EXPORT rigcalTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT librigcal-dev)
install(FILES include/rigcal/rigcal.h include/rigcal/types.h include/rigcal/thresholds.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rigcal COMPONENT librigcal-dev)

set(RIGCAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rigcal)
install(EXPORT rigcalTargets NAMESPACE rigcal:: DESTINATION ${RIGCAL_CMAKE_DIR}
  COMPONENT librigcal-dev)
configure_package_config_file(cmake/rigcalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rigcalConfig.cmake INSTALL_DESTINATION ${RIGCAL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rigcalConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rigcalConfig.cmake
  ${PROJECT_BINARY_DIR}/rigcalConfigVersion.cmake DESTINATION ${RIGCAL_CMAKE_DIR}
  COMPONENT librigcal-dev)

# The pkg-config file finds the prefix from its own place, so that it works under any prefix.
file(RELATIVE_PATH RIGCAL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RIGCAL_PC_PREFIX "${RIGCAL_PC_PREFIX}")
configure_file(cmake/rigcal.pc.in ${PROJECT_BINARY_DIR}/rigcal.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rigcal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT librigcal-dev)

if(TARGET rigcal-detect)
  install(TARGETS rigcal-target rigcal-detect rigcal-undistort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT rigcal-detect)
  install(FILES examples/detect/cube.target examples/detect/cube.camera examples/detect/board.target
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rigcal-detect/examples COMPONENT rigcal-detect)
  # The detection library, on the static core library. Its targets are an export set of their
  # own, which rigcalConfig.cmake loads, with OpenCV, where it finds them installed.
  install(TARGETS rigcal_detect_lib EXPORT rigcalDetectTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT librigcal-detect-dev)
  install(FILES include/rigcal/detect.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rigcal
    COMPONENT librigcal-detect-dev)
  install(EXPORT rigcalDetectTargets NAMESPACE rigcal:: DESTINATION ${RIGCAL_CMAKE_DIR}
    COMPONENT librigcal-detect-dev)
  configure_file(cmake/rigcal-detect.pc.in ${PROJECT_BINARY_DIR}/rigcal-detect.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/rigcal-detect.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT librigcal-detect-dev)
endif()
install(FILES examples/example.dat examples/example.stderr examples/example.stdout
  examples/example.truth DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT rigcal)
install(DIRECTORY examples/cameras DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT rigcal)
install(FILES examples/consumer/CMakeLists.txt examples/consumer/main.cpp
  examples/consumer/plugin.cpp examples/consumer/corners.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer COMPONENT rigcal)

# The Debian packages.
set(RIGCAL_DEB_REVISION 1)
set(RIGCAL_DEB_VERSION ${PROJECT_VERSION}-${RIGCAL_DEB_REVISION})
set(RIGCAL_DEB_DIR ${PROJECT_BINARY_DIR}/debian)
configure_file(cmake/debian/changelog.in ${RIGCAL_DEB_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${RIGCAL_DEB_DIR}/changelog
  OUTPUT_FILE ${RIGCAL_DEB_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
set(RIGCAL_DEB_COMPONENTS)

# rigcal_deb_package(COMPONENT SECTION SUMMARY DESCRIPTION [DEPENDS...]): the Debian package
# of an install component, named as the component, with the copyright file and the changelog;
# its dependencies are dpkg-shlibdeps's and DEPENDS.
function(rigcal_deb_package component section summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${component} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  # A package of shared libraries: the ldconfig trigger, in place of the maintainer scripts
  # that CPack writes to call ldconfig (removed by cmake/debian/ldconfig-trigger.cmake).
  if(section STREQUAL "libs")
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
      PARENT_SCOPE)
  endif()
  if(ARGN)
    list(JOIN ARGN ", " depends)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  endif()
  install(FILES cmake/debian/copyright ${RIGCAL_DEB_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
  set(RIGCAL_DEB_COMPONENTS ${RIGCAL_DEB_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()

rigcal_deb_package(rigcal science
  "camera calibration from one image of a three-dimensional target"
  "rigcal calibrates a camera (rotation, translation, focal length, radial\n\
distortion and scale factor) from one image of a three-dimensional calibration\n\
target and reports the accuracy of the fit. rigcal-synth makes data files of a\n\
known camera; rigcal-project projects world points and traces lines of sight\n\
with a calibration; rigcal-check judges a stored calibration on fresh\n\
points.")
rigcal_deb_package(librigcal1 libs
  "camera calibration from one image of a 3-D target (library)"
  "The shared library of rigcal: calibration of a camera from one image of a\n\
three-dimensional target, its reports, projection and lines of sight.")
rigcal_deb_package(librigcal-dev libdevel
  "camera calibration from one image of a 3-D target (development files)"
  "The header, the static library, the CMake package and the pkg-config file\n\
of librigcal, for building programs that calibrate cameras."
  "librigcal1 (= ${RIGCAL_DEB_VERSION})" libcminpack-dev pkg-config)

if(TARGET rigcal-detect)
  rigcal_deb_package(rigcal-detect science
    "calibration points from a photo of a ChArUco target, for rigcal"
    "rigcal-target prints the ChArUco boards of a three-dimensional calibration\n\
target described in a target file and lists the world points of their corners;\n\
rigcal-detect finds those corners in a photo of the target and writes them as\n\
a data file for rigcal, every corner named by its board's marker ids;\n\
rigcal-undistort undistorts whole images through a calibration."
    "rigcal (= ${RIGCAL_DEB_VERSION})")
  # The static library is compiled against this minor version of OpenCV's headers.
  math(EXPR opencv_next_minor "${OpenCV_VERSION_MINOR} + 1")
  rigcal_deb_package(librigcal-detect-dev libdevel
    "calibration points from a photo of a ChArUco target (development files)"
    "The header rigcal/detect.h, the static library librigcal-detect.a, the\n\
CMake target rigcal::rigcal_detect and the pkg-config file rigcal-detect, for\n\
building programs that read target files, print their ChArUco boards and find\n\
their corners in a photo, as calibration points for librigcal."
    "librigcal-dev (= ${RIGCAL_DEB_VERSION})" "libopencv-dev (>= ${OpenCV_VERSION})"
    "libopencv-dev (<< ${OpenCV_VERSION_MAJOR}.${opencv_next_minor})" libopencv-contrib-dev
    libpng-dev libjpeg-dev)
endif()

# The Python module (python/CMakeLists.txt installs it), when it is built. Its one library of
# the project, librigcal.so.1, comes from the package built beside it, which dpkg-shlibdeps
# cannot look up: its dependencies are given here.
if(TARGET rigcal_python)
  # Built with detection, the module needs OpenCV's libraries too.
  set(RIGCAL_PYTHON_OPENCV)
  if(TARGET rigcal_detect)
    math(EXPR opencv_so "${OpenCV_VERSION_MAJOR} * 100 + ${OpenCV_VERSION_MINOR}")
    foreach(module core imgproc contrib)
      list(APPEND RIGCAL_PYTHON_OPENCV "libopencv-${module}${opencv_so} (>= ${OpenCV_VERSION})")
    endforeach()
    list(APPEND RIGCAL_PYTHON_OPENCV libpng16-16 libjpeg62-turbo)
  endif()
  rigcal_deb_package(python3-rigcal python
    "camera calibration from one image of a 3-D target (Python 3)"
    "The Python module rigcal: calibration of a camera from one image of a\n\
three-dimensional target, with numpy arrays in and out; projection, lines of\n\
sight, undistortion, and the calibration as JSON or in the vision library's\n\
model."
    "librigcal1 (= ${RIGCAL_DEB_VERSION})" "libc6 (>= 2.34)" "libgcc-s1 (>= 3.0)"
    "libstdc++6 (>= 11)" "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})"
    "python3 (<< ${Python3_VERSION_MAJOR}.${RIGCAL_PYTHON_NEXT_MINOR})" python3-numpy
    ${RIGCAL_PYTHON_OPENCV})
  set(CPACK_DEBIAN_PYTHON3-RIGCAL_PACKAGE_SHLIBDEPS OFF)
endif()

set(CPACK_PACKAGE_NAME rigcal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the rigcal developers")
set(CPACK_PACKAGE_CONTACT "rigcal developers <rigcal@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${RIGCAL_DEB_COMPONENTS})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RIGCAL_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binaries, as dpkg-shlibdeps finds them (libcminpack1, the C
# and C++ runtimes); the shared library's package gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/ldconfig-trigger.cmake)
include(CPack)
