# Builds the consumer project against the moved prefix with
# find_package(KeLP), as C99 and as C++, and runs both programs (cmake -P).
#
# Inputs: CONSUMER_DIR, WORK, PREFIX, VERSION, GENERATOR, MAKE_PROGRAM,
# C_COMPILER, CXX_COMPILER, EXTRA_FLAGS (the library's sanitizer flags, so
# that the consumers load its runtime first).
cmake_minimum_required(VERSION 3.16)

foreach(_in CONSUMER_DIR WORK PREFIX VERSION GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${_in})
    message(FATAL_ERROR "consume_find_package.cmake needs -D${_in}=...")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}")
  message(FATAL_ERROR "no installed tree in ${PREFIX}: the install test runs first")
endif()

set(_build "${WORK}/find_package")
file(REMOVE_RECURSE "${_build}")
set(_args -S "${CONSUMER_DIR}" -B "${_build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}"
    # Only the prefix given counts: no package registry, no system package.
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    "-DKELP_EXPECTED_VERSION=${VERSION}" "-DKELP_EXPECTED_PREFIX=${PREFIX}")
if(MAKE_PROGRAM)
  list(APPEND _args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_out}")
  endif()
  message(STATUS "${what}: ${_out}")
endfunction()

run("configuring the consumer" "${CMAKE_COMMAND}" ${_args})
run("building the consumer" "${CMAKE_COMMAND}" --build "${_build}")
run("the C consumer" "${_build}/consumer_c")
run("the C++ consumer" "${_build}/consumer_cxx")
