# Compiles the two consumer programs straight with the compiler and the flags
# of `pkg-config --cflags --libs kelp`, as a Makefile would, against the moved
# prefix, and runs them with the prefix's library folder on the loader's path
# (cmake -P).
#
# Inputs: CONSUMER_DIR, WORK, PREFIX, LIBDIR, PCDIR, VERSION, PKG_CONFIG,
# C_COMPILER, CXX_COMPILER, EXTRA_FLAGS.
cmake_minimum_required(VERSION 3.16)

foreach(_in CONSUMER_DIR WORK PREFIX LIBDIR PCDIR VERSION PKG_CONFIG C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${_in})
    message(FATAL_ERROR "consume_pkg_config.cmake needs -D${_in}=...")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}")
  message(FATAL_ERROR "no installed tree in ${PREFIX}: the install test runs first")
endif()

set(_build "${WORK}/pkg_config")
file(REMOVE_RECURSE "${_build}")
file(MAKE_DIRECTORY "${_build}")
set(_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${PCDIR}")

function(run what out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_out}\n${_err}")
  endif()
  message(STATUS "${what}: ${_out}")
  set(${out} "${_out}" PARENT_SCOPE)
endfunction()

run("pkg-config --modversion kelp" _version ${_env} "${PKG_CONFIG}" --modversion kelp)
if(NOT _version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports KeLP ${_version}, installed ${VERSION}")
endif()
# ${pcfiledir} must resolve to where the file is now.
run("pkg-config --variable=libdir kelp" _libdir ${_env} "${PKG_CONFIG}" --variable=libdir kelp)
get_filename_component(_libdir_real "${_libdir}" REALPATH)
get_filename_component(_want_real "${PREFIX}/${LIBDIR}" REALPATH)
if(NOT _libdir_real STREQUAL _want_real)
  message(FATAL_ERROR "kelp.pc's libdir is ${_libdir}, not ${PREFIX}/${LIBDIR}")
endif()
run("pkg-config --cflags kelp" _cflags ${_env} "${PKG_CONFIG}" --cflags kelp)
run("pkg-config --libs kelp" _libs ${_env} "${PKG_CONFIG}" --libs kelp)
separate_arguments(_cflags UNIX_COMMAND "${_cflags}")
separate_arguments(_libs UNIX_COMMAND "${_libs}")
separate_arguments(_extra UNIX_COMMAND "${EXTRA_FLAGS}")

set(_warnings -Wall -Wextra -pedantic-errors -Werror)
run("compiling the C consumer" _ignored "${C_COMPILER}" -std=c99 ${_warnings} ${_extra}
    ${_cflags} "${CONSUMER_DIR}/consumer.c" -o "${_build}/consumer_c" ${_libs} -lm)
run("compiling the C++ consumer" _ignored "${CXX_COMPILER}" -std=c++11 ${_warnings} ${_extra}
    ${_cflags} "${CONSUMER_DIR}/consumer.cpp" -o "${_build}/consumer_cxx" ${_libs})

# Without a search path in the programs, the loader has to be told where the
# prefix is, as any user of a private prefix does.
set(_run "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}")
run("the C consumer" _ignored ${_run} "${_build}/consumer_c")
run("the C++ consumer" _ignored ${_run} "${_build}/consumer_cxx")
