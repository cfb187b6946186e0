# Installs the libraries of a build into a fresh prefix, checks that each
# brings exactly its one header, and builds and runs examples/consumer
# against it, with CMake and with pkg-config.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCOMPONENTS="marivel;kestova"
#         -DHEX_FILE=... -P ConsumerTest.cmake
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${WORK_DIR})
set(_prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result OUTPUT_VARIABLE _out
                  ERROR_VARIABLE _out)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "failed (${_result}): ${ARGN}\n${_out}")
  endif()
  set(LAST_OUTPUT "${_out}" PARENT_SCOPE)
endfunction()

foreach(_component ${COMPONENTS})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_prefix} --component ${_component})
endforeach()

# The name of a library's component: marivel -> Marivel.
function(deliverable_name component out)
  string(SUBSTRING ${component} 0 1 _first)
  string(SUBSTRING ${component} 1 -1 _rest)
  string(TOUPPER ${_first} _first)
  set(${out} ${_first}${_rest} PARENT_SCOPE)
endfunction()

# One header per library, and nothing else below include/.
set(_expected)
foreach(_component ${COMPONENTS})
  deliverable_name(${_component} _name)
  list(APPEND _expected ${_component}/${_name}.h)
endforeach()
file(GLOB_RECURSE _installed LIST_DIRECTORIES false RELATIVE ${_prefix}/include
     ${_prefix}/include/*)
list(SORT _expected)
list(SORT _installed)
if(NOT _installed STREQUAL _expected)
  message(FATAL_ERROR "installed headers: '${_installed}', expected: '${_expected}'")
endif()

# Each header compiles on its own, and all of them together in one
# translation unit, as strictly as this project compiles its own code.
set(_all)
foreach(_header ${_expected})
  get_filename_component(_stem ${_header} NAME_WE)
  file(WRITE ${WORK_DIR}/headers/${_stem}.cpp "#include <${_header}>\n")
  file(APPEND ${WORK_DIR}/headers/All.cpp "#include <${_header}>\n")
  list(APPEND _all ${WORK_DIR}/headers/${_stem}.cpp)
endforeach()
foreach(_source ${_all} ${WORK_DIR}/headers/All.cpp)
  run(c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I${_prefix}/include
      ${_source})
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${_prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(ENV{LD_LIBRARY_PATH} ${_prefix}/lib)
file(GLOB _libdirs LIST_DIRECTORIES true ${_prefix}/lib*)
foreach(_dir ${_libdirs})
  set(ENV{LD_LIBRARY_PATH} "${_dir}:$ENV{LD_LIBRARY_PATH}")
endforeach()
set(ENV{MARIVEL_LOG_SETTINGS} ${WORK_DIR}/log.conf)
set(ENV{KESTOVA_LOG_SETTINGS} ${WORK_DIR}/log.conf)

# What each consumer prints: the library's version (its file version) and
# an error text of its own table.
set(_expected_marivel "Marivel 1\\.00\\.0004; 519: Operation canceled by user")
set(_expected_kestova "Kestova 1\\.01\\.0004; 519: Failed to open com port")
function(run_consumer component program)
  run(${program} ${ARGN})
  if(NOT LAST_OUTPUT MATCHES "${_expected_${component}}")
    message(FATAL_ERROR "unexpected output of ${program}: ${LAST_OUTPUT}")
  endif()
endfunction()

foreach(_component ${COMPONENTS})
  run_consumer(${_component} ${WORK_DIR}/build/${_component}-consumer ${HEX_FILE})
endforeach()

# The same programs through pkg-config.
find_program(_pkg_config pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "")
foreach(_dir ${_libdirs})
  set(ENV{PKG_CONFIG_PATH} "${_dir}/pkgconfig:$ENV{PKG_CONFIG_PATH}")
endforeach()
foreach(_component ${COMPONENTS})
  run(${_pkg_config} --cflags --libs ${_component})
  string(STRIP "${LAST_OUTPUT}" _flags)
  # The consumer picks its own standard (C++20 or later, as documented).
  if(_flags MATCHES "-std=")
    message(FATAL_ERROR "pkg-config flags of ${_component} choose a standard: ${_flags}")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  deliverable_name(${_component} _name)
  run(c++ -std=c++23 ${SOURCE_DIR}/examples/consumer/${_name}Consumer.cpp ${_flags} -o
      ${WORK_DIR}/${_component}-consumer-pc)
  run_consumer(${_component} ${WORK_DIR}/${_component}-consumer-pc ${HEX_FILE})
endforeach()
# A host of both libraries (a station with LPC and 8051 lines): each
# library keeps to its own code and state. The dynamic linker's account of
# its bindings shows none from one library into the other, but for the
# constants the compiler marks unique for the whole process.
if("kestova" IN_LIST COMPONENTS AND "marivel" IN_LIST COMPONENTS)
  file(WRITE ${WORK_DIR}/both/Both.cpp [=[
#include <kestova/Kestova.h>
#include <marivel/Marivel.h>

#include <cstdio>

int main() {
    CRIDEzer lpc;
    CDIZOvod atmel;
    std::int32_t result = 0;
    lpc.ispInit(&result);
    atmel.ispInit(&result);
    OutText lpcText;
    OutText atmelText;
    lpc.GetErrorText(519, &lpcText);
    atmel.GetErrorText(519, &atmelText);
    std::printf("Kestova 519: %s; Marivel 519: %s\n", lpcText.value_or("").c_str(),
                atmelText.value_or("").c_str());
    lpc.ispDeinit(&result);
    atmel.ispDeinit(&result);
    return 0;
}
]=])
  run(${_pkg_config} --cflags --libs kestova marivel)
  string(STRIP "${LAST_OUTPUT}" _flags)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  run(c++ -std=c++20 ${WORK_DIR}/both/Both.cpp ${_flags} -o ${WORK_DIR}/both/both)
  # The dynamic linker writes its account to LD_DEBUG_OUTPUT.PID.
  set(ENV{LD_DEBUG} bindings)
  set(ENV{LD_DEBUG_OUTPUT} ${WORK_DIR}/both/bindings)
  run(${WORK_DIR}/both/both)
  unset(ENV{LD_DEBUG})
  unset(ENV{LD_DEBUG_OUTPUT})
  if(NOT LAST_OUTPUT MATCHES "Kestova 519: Failed to open com port; Marivel 519: Operation canceled")
    message(FATAL_ERROR "unexpected output of the host of both: ${LAST_OUTPUT}")
  endif()
  file(GLOB _account ${WORK_DIR}/both/bindings.*)
  if(NOT _account)
    message(FATAL_ERROR "the dynamic linker wrote no account of its bindings")
  endif()
  file(READ ${_account} _bindings)
  set(_unique)
  foreach(_component kestova marivel)
    file(GLOB _library ${_prefix}/lib*/lib${_component}.so.*.*)
    run(readelf --dyn-syms -W ${_library})
    string(REGEX MATCHALL " UNIQUE [^\n]*" _lines "${LAST_OUTPUT}")
    foreach(_line ${_lines})
      string(REGEX REPLACE ".* ([^ ]+)$" "\\1" _name "${_line}")
      list(APPEND _unique ${_name})
    endforeach()
  endforeach()
  # One entry per binding, up to its symbol's closing quote (the threads of
  # both libraries may write theirs into one line).
  string(REGEX MATCHALL "binding file [^`]*`[^']*'" _entries "${_bindings}")
  set(_crossings)
  foreach(_entry ${_entries})
    if(_entry MATCHES "lib(kestova|marivel)\\.so[^ ]* \\[0\\] to [^ ]*lib(kestova|marivel)\\.so")
      list(APPEND _crossings "${_entry}")
    endif()
  endforeach()
  foreach(_crossing ${_crossings})
    string(REGEX REPLACE ".*lib(kestova|marivel)\\.so.* to .*lib(kestova|marivel)\\.so.*"
           "\\1 \\2" _ends "${_crossing}")
    string(REGEX REPLACE ".*symbol `([^']+)'.*" "\\1" _symbol "${_crossing}")
    if(NOT _ends MATCHES "^(kestova kestova|marivel marivel)$" AND NOT _symbol IN_LIST _unique)
      message(FATAL_ERROR "one library uses the other's code or state: ${_crossing}")
    endif()
  endforeach()
endif()
message(STATUS "consumers built and ran against ${_prefix}")
