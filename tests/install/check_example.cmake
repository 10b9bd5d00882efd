# Runs the example host and holds the README to it (cmake -P): the program
# must end with status 0, write nothing on standard error, and print exactly
# the block that follows "It prints:" in the README; the README's ```c block
# must be the example's source as it stands. Inputs: PROGRAM, README, EXAMPLE,
# and EMULATOR for a cross-built PROGRAM.
cmake_minimum_required(VERSION 3.16)

foreach(_in PROGRAM README EXAMPLE)
  if(NOT DEFINED ${_in})
    message(FATAL_ERROR "check_example.cmake needs -D${_in}=...")
  endif()
endforeach()

set(_failures "")
file(READ "${README}" _readme)
file(READ "${EXAMPLE}" _source)
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\r\n" "\n" _source "${_source}")
get_filename_component(_name "${EXAMPLE}" NAME)

set(_quote "```c\n${_source}```\n")
string(FIND "${_readme}" "${_quote}" _at)
if(_at EQUAL -1)
  string(APPEND _failures "  README.md does not quote ${_name} as it stands; paste the whole file into its ```c block\n")
  set(_after "${_readme}")
else()
  string(LENGTH "${_quote}" _length)
  math(EXPR _end "${_at} + ${_length}")
  string(SUBSTRING "${_readme}" ${_end} -1 _after)
endif()

# EMULATOR (optional) runs a program built for another system (Wine), where
# standard output in text mode ends its lines with CR LF.
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" RESULT_VARIABLE _rc
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
string(REPLACE "\r\n" "\n" _out "${_out}")
if(NOT _rc EQUAL 0)
  string(APPEND _failures "  ${_name} ended with ${_rc}\n")
endif()
if(NOT _err STREQUAL "")
  string(APPEND _failures "  ${_name} wrote on standard error:\n${_err}\n")
endif()

set(_shown "")
if(_after MATCHES "It prints:\n\n```\n")
  string(FIND "${_after}" "It prints:\n\n```\n" _at)
  math(EXPR _start "${_at} + 16")
  string(SUBSTRING "${_after}" ${_start} -1 _rest)
  string(FIND "${_rest}" "```" _stop)
  string(SUBSTRING "${_rest}" 0 ${_stop} _shown)
endif()
if(NOT _out STREQUAL _shown)
  string(APPEND _failures "  ${_name} prints\n${_out}  but the README shows after \"It prints:\"\n${_shown}\n")
endif()

if(NOT _failures STREQUAL "")
  message(FATAL_ERROR "the example and the README disagree:\n${_failures}")
endif()
