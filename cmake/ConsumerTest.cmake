# Installs the libraries of a build into a fresh prefix and builds and runs
# examples/consumer against it, with CMake and with pkg-config.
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
run(${WORK_DIR}/build/marivel-consumer ${HEX_FILE})
if(NOT LAST_OUTPUT MATCHES "Marivel 1\\.00\\.0004; 519: Operation canceled by user")
  message(FATAL_ERROR "unexpected output of marivel-consumer: ${LAST_OUTPUT}")
endif()
if("kestova" IN_LIST COMPONENTS)
  run(${WORK_DIR}/build/kestova-consumer)
endif()

# The same program through pkg-config.
find_program(_pkg_config pkg-config)
if(_pkg_config)
  set(ENV{PKG_CONFIG_PATH} "")
  foreach(_dir ${_libdirs})
    set(ENV{PKG_CONFIG_PATH} "${_dir}/pkgconfig:$ENV{PKG_CONFIG_PATH}")
  endforeach()
  run(${_pkg_config} --cflags --libs marivel)
  string(STRIP "${LAST_OUTPUT}" _flags)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  run(c++ ${SOURCE_DIR}/examples/consumer/MarivelConsumer.cpp ${_flags} -o
      ${WORK_DIR}/marivel-consumer-pc)
  run(${WORK_DIR}/marivel-consumer-pc)
endif()
message(STATUS "consumer built and ran against ${_prefix}")
