# Installs the build tree into a fresh prefix, moves the prefix elsewhere and
# checks the moved tree: the library with its soname links, the header, both
# package files with the header's version, and no file that still points at
# the prefix it was installed to or at the build (run with cmake -P).
#
# Inputs: BUILD_DIR, SOURCE_DIR, WORK (emptied; the moved prefix ends up in
# WORK/moved), LIBDIR, INCLUDEDIR, CMAKEDIR, PCDIR (relative to the prefix),
# READELF.
cmake_minimum_required(VERSION 3.16)

foreach(_in BUILD_DIR SOURCE_DIR WORK LIBDIR INCLUDEDIR CMAKEDIR PCDIR READELF)
  if(NOT DEFINED ${_in})
    message(FATAL_ERROR "install_and_move.cmake needs -D${_in}=...")
  endif()
endforeach()

set(_failures "")
macro(fail text)
  string(APPEND _failures "  ${text}\n")
endmacro()

# The version as the header writes it, the one place it is written.
file(STRINGS "${SOURCE_DIR}/include/KeLP.h" _lines
     REGEX "^#define KELP_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^#define KELP_VERSION_([A-Z]+) ([0-9]+)$" "\\1;\\2" _pair "${_line}")
  list(GET _pair 0 _part)
  list(GET _pair 1 _value)
  set(_${_part} ${_value})
endforeach()
set(_version "${_MAJOR}.${_MINOR}.${_PATCH}")

set(_staged "${WORK}/staged")
set(_moved "${WORK}/moved")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_staged}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${_rc}):\n${_out}")
endif()
file(RENAME "${_staged}" "${_moved}")

# --- the library and its links
set(_lib "${_moved}/${LIBDIR}")
set(_real "libKeLP.so.${_version}")
set(_soname "libKeLP.so.${_MAJOR}")
if(NOT EXISTS "${_lib}/${_real}" OR IS_SYMLINK "${_lib}/${_real}")
  fail("${LIBDIR}/${_real} is missing or not a file")
endif()
foreach(_link_target IN ITEMS "${_soname}>${_real}" "libKeLP.so>${_soname}")
  string(REPLACE ">" ";" _pair "${_link_target}")
  list(GET _pair 0 _link)
  list(GET _pair 1 _target)
  if(NOT IS_SYMLINK "${_lib}/${_link}")
    fail("${LIBDIR}/${_link} is not a link")
  else()
    file(READ_SYMLINK "${_lib}/${_link}" _points_to)
    if(NOT _points_to STREQUAL _target)
      fail("${LIBDIR}/${_link} points to ${_points_to}, not to ${_target}")
    endif()
  endif()
endforeach()
if(EXISTS "${_lib}/${_real}")
  execute_process(COMMAND "${READELF}" -d "${_lib}/${_real}"
                  OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    fail("${READELF} -d ${_real} failed")
  endif()
  if(NOT _dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${_soname}\\]")
    fail("the soname of ${_real} is not ${_soname}:\n${_dynamic}")
  endif()
  # The installed library must find nothing through the build tree.
  if(_dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*")
    fail("${_real} carries a search path: ${CMAKE_MATCH_0}")
  endif()
endif()

# --- the header, unchanged
file(SHA256 "${SOURCE_DIR}/include/KeLP.h" _want)
if(NOT EXISTS "${_moved}/${INCLUDEDIR}/KeLP.h")
  fail("${INCLUDEDIR}/KeLP.h is missing")
else()
  file(SHA256 "${_moved}/${INCLUDEDIR}/KeLP.h" _got)
  if(NOT _got STREQUAL _want)
    fail("${INCLUDEDIR}/KeLP.h differs from include/KeLP.h")
  endif()
endif()

# --- the package files carry the header's version
foreach(_file KeLPConfig.cmake KeLPConfigVersion.cmake KeLPTargets.cmake)
  if(NOT EXISTS "${_moved}/${CMAKEDIR}/${_file}")
    fail("${CMAKEDIR}/${_file} is missing")
  endif()
endforeach()
if(EXISTS "${_moved}/${CMAKEDIR}/KeLPConfigVersion.cmake")
  file(STRINGS "${_moved}/${CMAKEDIR}/KeLPConfigVersion.cmake" _v
       REGEX "set\\(PACKAGE_VERSION \"")
  if(NOT _v MATCHES "\"${_version}\"")
    fail("KeLPConfigVersion.cmake says ${_v}, the header ${_version}")
  endif()
endif()
if(NOT EXISTS "${_moved}/${PCDIR}/kelp.pc")
  fail("${PCDIR}/kelp.pc is missing")
else()
  file(STRINGS "${_moved}/${PCDIR}/kelp.pc" _v REGEX "^Version:")
  if(NOT _v STREQUAL "Version: ${_version}")
    fail("kelp.pc says \"${_v}\", the header ${_version}")
  endif()
endif()

# --- nothing names a place the tree no longer is, or the build
get_filename_component(_build_real "${BUILD_DIR}" REALPATH)
get_filename_component(_source_real "${SOURCE_DIR}" REALPATH)
file(GLOB_RECURSE _texts "${_moved}/*.cmake" "${_moved}/*.pc" "${_moved}/*.h")
foreach(_file IN LISTS _texts)
  file(READ "${_file}" _text)
  foreach(_place IN ITEMS "${_staged}" "${BUILD_DIR}" "${_build_real}"
                          "${SOURCE_DIR}" "${_source_real}")
    string(FIND "${_text}" "${_place}" _at)
    if(NOT _at EQUAL -1)
      file(RELATIVE_PATH _shown "${_moved}" "${_file}")
      fail("${_shown} names ${_place}")
    endif()
  endforeach()
endforeach()

if(NOT _failures STREQUAL "")
  message(FATAL_ERROR "the installed tree is not right:\n${_failures}")
endif()
message(STATUS "KeLP ${_version} installed, moved to ${_moved} and complete")
