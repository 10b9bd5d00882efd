# Install rules: the shared library with its soname links, the public header,
# a CMake package (find_package(KeLP) giving KeLP::KeLP) and a pkg-config file
# (kelp.pc). Both package files locate the prefix from their own position, so
# an installed tree keeps working after it has been moved or copied elsewhere.
#
# Included from the top CMakeLists.txt after the KeLP target exists.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installing is what a project wants when it builds KeLP on its own; one that
# pulls KeLP in with add_subdirectory() decides for itself.
option(KELP_INSTALL "Generate the install rules of libKeLP" ${_kelp_top_level})

if(KELP_INSTALL)
  set(KELP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KeLP
      CACHE STRING "Where KeLPConfig.cmake goes, relative to the prefix")
  set(KELP_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
      CACHE STRING "Where kelp.pc goes, relative to the prefix")
  foreach(_dir KELP_INSTALL_CMAKEDIR KELP_INSTALL_PKGCONFIGDIR
               CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
    if(IS_ABSOLUTE "${${_dir}}")
      message(FATAL_ERROR "${_dir} (${${_dir}}) must be relative to the install "
                          "prefix, or the installed package could not be moved.")
    endif()
  endforeach()

  # The target already names include/ for its users; a different header
  # folder has to be added to it.
  set(_kelp_includes "")
  if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
    set(_kelp_includes INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  # The runtime part (libKeLP.so.1 and its full-version file) is all that a
  # program needs; the unversioned link, the header and the package files are
  # only for building against the library.
  install(TARGETS KeLP EXPORT KeLPTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                  COMPONENT Runtime
                  NAMELINK_COMPONENT Development
          ${_kelp_includes})
  install(FILES ${PROJECT_SOURCE_DIR}/include/KeLP.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT Development)
  # On Windows KeLP.dll goes to bin/, its import library to lib/, and the
  # export list beside it for hosts built with another toolchain.
  if(WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/KeLP.def
            DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT Development)
  endif()

  install(EXPORT KeLPTargets
          NAMESPACE KeLP::
          FILE KeLPTargets.cmake
          DESTINATION ${KELP_INSTALL_CMAKEDIR}
          COMPONENT Development)
  configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/KeLPConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KeLPConfig.cmake
    INSTALL_DESTINATION ${KELP_INSTALL_CMAKEDIR})
  # One major version shares one soname, so the major number is what a
  # consumer may rely on: 1.x satisfies a request for 1.0, never for 2.
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/KeLPConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/KeLPConfig.cmake
                ${PROJECT_BINARY_DIR}/KeLPConfigVersion.cmake
          DESTINATION ${KELP_INSTALL_CMAKEDIR}
          COMPONENT Development)

  # kelp.pc names the prefix through ${pcfiledir}, the folder pkg-config
  # found the file in, so the walk from there up to the prefix is fixed here.
  file(RELATIVE_PATH KELP_PC_TO_PREFIX
       /kelp-prefix/${KELP_INSTALL_PKGCONFIGDIR} /kelp-prefix)
  string(REGEX REPLACE "/$" "" KELP_PC_TO_PREFIX "${KELP_PC_TO_PREFIX}")
  if(KELP_PC_TO_PREFIX STREQUAL "")
    set(KELP_PC_PREFIX "\${pcfiledir}")
  else()
    set(KELP_PC_PREFIX "\${pcfiledir}/${KELP_PC_TO_PREFIX}")
  endif()
  set(KELP_PC_PRIVATE_LIBS "")
  if(KELP_LIBM)
    set(KELP_PC_PRIVATE_LIBS "-lm")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kelp.pc.in
                 ${PROJECT_BINARY_DIR}/kelp.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelp.pc
          DESTINATION ${KELP_INSTALL_PKGCONFIGDIR}
          COMPONENT Development)
endif()
