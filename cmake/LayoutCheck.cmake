# Checks which folder's code includes which (docs/ARCHITECTURE.md): every
# "folder/..." include of a source or header below a folder on the left
# must name a folder on its right. The layers: support/ at the bottom, the
# two programmer objects on it and independent of each other, the Windows
# automation layer and the tools on top.
#   cmake -DSOURCE_DIR=... -P LayoutCheck.cmake
cmake_minimum_required(VERSION 3.21)

set(_allowed_support support)
set(_allowed_lpc lpc support)
set(_allowed_atmel atmel support)
set(_allowed_sim sim support)
set(_allowed_server server lpc atmel support)
set(_allowed_tools tools sim lpc atmel support)

set(_faults)
foreach(_folder support lpc atmel sim server tools)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false ${SOURCE_DIR}/${_folder}/*.h
       ${SOURCE_DIR}/${_folder}/*.cpp)
  foreach(_file ${_files})
    file(STRINGS ${_file} _includes REGEX "^#include \"[A-Za-z0-9_-]+/")
    foreach(_line ${_includes})
      string(REGEX REPLACE "^#include \"([A-Za-z0-9_-]+)/.*" "\\1" _included "${_line}")
      if(NOT _included IN_LIST _allowed_${_folder})
        file(RELATIVE_PATH _relative ${SOURCE_DIR} ${_file})
        string(APPEND _faults "\n  ${_relative}: ${_line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  message(FATAL_ERROR "includes across the layers:${_faults}")
endif()
