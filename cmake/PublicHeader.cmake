# Writes the one installed header of a deliverable: the entry header with
# every header it includes from this tree ("..." includes, followed
# transitively) put in place of its include line, each once and under an
# include guard named after its path, so that the headers of both
# deliverables can be included together. System includes (<...>) stay.
#   cmake -DSOURCE_DIR=... -DENTRY=lpc/Kestova.h -DOUTPUT=.../Kestova.h
#         [-DDEPFILE=...] -P PublicHeader.cmake
cmake_minimum_required(VERSION 3.21)

# CMake lists split on ";" and treat brackets specially: both are carried
# through the line list as placeholders and put back on output.
set(_semicolon "@ISP_SEMICOLON@")
set(_open "@ISP_OPEN_BRACKET@")
set(_close "@ISP_CLOSE_BRACKET@")

set_property(GLOBAL PROPERTY ISP_HEADER_SEEN "")
set_property(GLOBAL PROPERTY ISP_HEADER_TEXT "")

function(emit_line line)
  set_property(GLOBAL APPEND_STRING PROPERTY ISP_HEADER_TEXT "${line}\n")
endfunction()

function(emit_header header from)
  get_property(_seen GLOBAL PROPERTY ISP_HEADER_SEEN)
  if(header IN_LIST _seen)
    return()
  endif()
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    message(FATAL_ERROR "${from} includes \"${header}\", which is not in the tree")
  endif()
  set_property(GLOBAL APPEND PROPERTY ISP_HEADER_SEEN ${header})

  string(TOUPPER "KORVANE_ISP_${header}" _guard)
  string(REGEX REPLACE "[^A-Z0-9]" "_" _guard "${_guard}")
  emit_line("// ---- ${header}")
  emit_line("#ifndef ${_guard}")
  emit_line("#define ${_guard}")

  file(READ ${SOURCE_DIR}/${header} _text)
  string(REPLACE ";" "${_semicolon}" _text "${_text}")
  string(REPLACE "[" "${_open}" _text "${_text}")
  string(REPLACE "]" "${_close}" _text "${_text}")
  string(REGEX REPLACE "\n$" "" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^#pragma once")
      continue()
    elseif(_line MATCHES "^#include \"([^\"]+)\"")
      emit_header(${CMAKE_MATCH_1} ${header})
    else()
      emit_line("${_line}")
    endif()
  endforeach()
  emit_line("#endif  // ${_guard}")
endfunction()

emit_header(${ENTRY} ${ENTRY})

get_property(_body GLOBAL PROPERTY ISP_HEADER_TEXT)
string(REPLACE "${_semicolon}" ";" _body "${_body}")
string(REPLACE "${_open}" "[" _body "${_body}")
string(REPLACE "${_close}" "]" _body "${_body}")
get_filename_component(_name ${OUTPUT} NAME)
set(_text "// ${_name}: generated from ${ENTRY} and the headers it includes.\n\n")
string(APPEND _text "${_body}")
file(WRITE ${OUTPUT} "${_text}")

if(DEPFILE)
  get_property(_seen GLOBAL PROPERTY ISP_HEADER_SEEN)
  string(REPLACE " " "\\ " _target "${OUTPUT}")
  set(_deps "${_target}:")
  foreach(_header ${_seen})
    string(REPLACE " " "\\ " _path "${SOURCE_DIR}/${_header}")
    string(APPEND _deps " \\\n  ${_path}")
  endforeach()
  file(WRITE ${DEPFILE} "${_deps}\n")
endif()
