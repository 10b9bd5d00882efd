# Keeps docs/api/ in step with the library (run with cmake -P):
#  - every name the shared library exports has a page <name>.md, linked from
#    index.md, and every page is named after an exported name;
#  - the declaration a page shows is the header's;
#  - every message line a page quotes (```text blocks) is one the library
#    writes: a "WARNING : in" / "ERROR : in" line naming the page's call, or
#    text found in a string literal of the library's sources.
#
# Inputs: NM, LIBRARY, DOCS_DIR, HEADER, SOURCE_DIR.

cmake_minimum_required(VERSION 3.16)

foreach(_in NM LIBRARY DOCS_DIR HEADER SOURCE_DIR)
  if(NOT DEFINED ${_in})
    message(FATAL_ERROR "check_api_docs.cmake needs -D${_in}=...")
  endif()
endforeach()

set(_failures "")
macro(fail text)
  string(APPEND _failures "  ${text}\n")
endmacro()

# Reads a text file as a list of lines; list separators and brackets in the
# text are masked so that they survive list operations (see unmask).
function(read_lines file out)
  file(READ "${file}" _text)
  string(REPLACE ";" "<semi>" _text "${_text}")
  string(REPLACE "[" "<lb>" _text "${_text}")
  string(REPLACE "]" "<rb>" _text "${_text}")
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(${out} "${_lines}" PARENT_SCOPE)
endfunction()
function(unmask var)
  set(_t "${${var}}")
  string(REPLACE "<semi>" ";" _t "${_t}")
  string(REPLACE "<lb>" "[" _t "${_t}")
  string(REPLACE "<rb>" "]" _t "${_t}")
  set(${var} "${_t}" PARENT_SCOPE)
endfunction()
function(squeeze var)
  string(REGEX REPLACE "[ \t\n]+" " " _t "${${var}}")
  string(STRIP "${_t}" _t)
  set(${var} "${_t}" PARENT_SCOPE)
endfunction()

# --- exported names
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${_rc})")
endif()
string(REPLACE "\n" ";" _nm_lines "${_nm}")
set(_exported "")
foreach(_line IN LISTS _nm_lines)
  # "<address> <type> <name>", the name possibly with a @VERSION suffix.
  if(_line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND _exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _exported)
list(LENGTH _exported _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports nothing, or nm's output was not understood:\n${_nm}")
endif()

# --- the header's declarations, comments and preprocessor lines removed,
# one statement per entry
file(READ "${HEADER}" _header)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " _header "${_header}")
string(REGEX REPLACE "//[^\n]*" " " _header "${_header}")
string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" _header "${_header}")
string(REPLACE "extern \"C\" {" " " _header "${_header}")
string(REPLACE "[" "<lb>" _header "${_header}")
string(REPLACE "]" "<rb>" _header "${_header}")
string(REPLACE "{" ";" _header "${_header}")
string(REPLACE "}" ";" _header "${_header}")
set(_statements "${_header}")

# --- the library's string literals, adjacent ones joined as the compiler
# joins them
file(GLOB _sources "${SOURCE_DIR}/frame/*.cpp" "${SOURCE_DIR}/frame/*.h"
                   "${SOURCE_DIR}/scene/*.cpp" "${SOURCE_DIR}/scene/*.h"
                   "${SOURCE_DIR}/octree/*.cpp" "${SOURCE_DIR}/octree/*.h"
                   "${SOURCE_DIR}/trace/*.cpp" "${SOURCE_DIR}/trace/*.h"
                   "${SOURCE_DIR}/image/*.cpp" "${SOURCE_DIR}/image/*.h")
set(_literals "")
foreach(_src IN LISTS _sources)
  file(READ "${_src}" _code)
  string(REGEX REPLACE "\"[ \t\r\n]*\"" "" _code "${_code}")
  string(APPEND _literals "${_code}\n")
endforeach()

# --- pages
file(GLOB _pages RELATIVE "${DOCS_DIR}" "${DOCS_DIR}/*.md")
list(REMOVE_ITEM _pages index.md)
if(NOT EXISTS "${DOCS_DIR}/index.md")
  fail("${DOCS_DIR}/index.md is missing")
  set(_index "")
else()
  file(READ "${DOCS_DIR}/index.md" _index)
endif()

foreach(_name IN LISTS _exported)
  if(NOT EXISTS "${DOCS_DIR}/${_name}.md")
    fail("${_name} is exported but has no page ${_name}.md")
  endif()
  string(FIND "${_index}" "(${_name}.md)" _at)
  if(_at EQUAL -1)
    fail("index.md does not link ${_name}.md")
  endif()
endforeach()

foreach(_page IN LISTS _pages)
  string(REGEX REPLACE "\\.md$" "" _name "${_page}")
  if(NOT _name IN_LIST _exported)
    fail("${_page} names ${_name}, which the library does not export")
    continue()
  endif()
  read_lines("${DOCS_DIR}/${_page}" _lines)
  list(GET _lines 0 _title)
  if(NOT _title STREQUAL "# ${_name}")
    fail("${_page} should start with the title \"# ${_name}\"")
  endif()

  # The first ```c block is the declaration; ```text blocks are messages.
  set(_block "")
  set(_declaration "")
  set(_messages "")
  foreach(_line IN LISTS _lines)
    if(_block STREQUAL "")
      if(_line STREQUAL "```c" AND _declaration STREQUAL "")
        set(_block c)
      elseif(_line STREQUAL "```text")
        set(_block text)
      elseif(_line MATCHES "^```")
        set(_block other)
      endif()
    elseif(_line STREQUAL "```")
      set(_block "")
    elseif(_block STREQUAL "c")
      string(APPEND _declaration " ${_line}")
    elseif(_block STREQUAL "text")
      list(APPEND _messages "${_line}")
    endif()
  endforeach()

  squeeze(_declaration)
  set(_expected "")
  foreach(_statement IN LISTS _statements)
    if(_statement MATCHES "[ *]${_name}[ (<]" OR _statement MATCHES "[ *]${_name}$")
      set(_expected "${_statement}")
      break()
    endif()
  endforeach()
  string(REPLACE "KELP_API " "" _expected "${_expected}")
  squeeze(_expected)
  if(NOT _expected STREQUAL "")
    string(APPEND _expected ";")
  endif()
  string(REPLACE ";" "<semi>" _expected "${_expected}")
  string(REPLACE "( " "(" _expected "${_expected}")
  if(_expected STREQUAL "")
    fail("${_name} is exported but not declared in ${HEADER}")
  elseif(NOT _declaration STREQUAL _expected)
    unmask(_declaration)
    unmask(_expected)
    fail("${_page} declares\n      ${_declaration}\n    but the header has\n      ${_expected}")
  endif()

  foreach(_message IN LISTS _messages)
    unmask(_message)
    if(_message MATCHES "^(WARNING|ERROR) : in ([A-Za-z0-9_]+)$"
       AND CMAKE_MATCH_2 STREQUAL _name)
      continue()
    endif()
    # "<n>"-style placeholders stand for a printf conversion.
    string(REGEX REPLACE "<[a-z]+>" "%" _pattern "${_message}")
    string(REPLACE "%" ";" _pieces "${_pattern}")
    set(_found TRUE)
    foreach(_piece IN LISTS _pieces)
      if(NOT _piece STREQUAL "")
        string(FIND "${_literals}" "${_piece}" _at)
        if(_at EQUAL -1)
          set(_found FALSE)
        endif()
      endif()
    endforeach()
    if(NOT _found)
      fail("${_page} quotes a message the library does not write:\n      \"${_message}\"")
    endif()
  endforeach()
endforeach()

if(NOT _failures STREQUAL "")
  message(FATAL_ERROR "docs/api/ is out of step with the library:\n${_failures}")
endif()
list(LENGTH _pages _page_count)
message(STATUS "${_count} exported names, ${_page_count} pages, all in step")
