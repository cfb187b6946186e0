# The Debian package of a build, as a station installs it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DMODE=build|contents|dpkg|lintian
#         [-DPROGRAMS="kestova;marivel;..."] -P PackageTest.cmake
# build:    cpack into WORK_DIR/out
# contents: unpack it; man pages that render, completions that load, stripped
#           programs and libraries, the copyright file, the log settings as
#           conffiles holding what the programs would write
# dpkg:     install, run, remove and purge it with dpkg in a scratch root (its
#           own admin folder; maintainer scripts run outside a chroot with a
#           stub ldconfig, so the machine's own files are never touched)
# lintian:  no errors (skipped when lintian is missing)
cmake_minimum_required(VERSION 3.21)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result OUTPUT_VARIABLE _out
                  ERROR_VARIABLE _err)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "failed (${_result}): ${ARGN}\n${_out}${_err}")
  endif()
  set(LAST_OUTPUT "${_out}" PARENT_SCOPE)
  set(LAST_ERROR "${_err}" PARENT_SCOPE)
endfunction()

function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

if(MODE STREQUAL "build")
  file(REMOVE_RECURSE ${WORK_DIR}/out ${WORK_DIR}/cpack)
  run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack
      -D CPACK_OUTPUT_FILE_PREFIX=${WORK_DIR}/out)
  return()
endif()

file(GLOB _deb ${WORK_DIR}/out/*.deb)
list(LENGTH _deb _count)
if(NOT _count EQUAL 1)
  fail("expected one package in ${WORK_DIR}/out, found '${_deb}'")
endif()

# The defaults a program writes into a missing log settings file.
function(written_defaults program variable out)
  set(_file ${WORK_DIR}/defaults-${variable}.conf)
  file(REMOVE ${_file})
  run(${CMAKE_COMMAND} -E env ${variable}_LOG_SETTINGS=${_file} ${program} --version)
  file(READ ${_file} _text)
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "contents")
  set(_root ${WORK_DIR}/contents)
  file(REMOVE_RECURSE ${_root} ${WORK_DIR}/control)
  run(dpkg-deb -x ${_deb} ${_root})
  run(dpkg-deb -e ${_deb} ${WORK_DIR}/control)

  find_program(_man man)
  find_program(_groff groff)
  find_program(_zsh zsh)
  foreach(_program ${PROGRAMS})
    set(_page ${_root}/usr/share/man/man1/${_program}.1.gz)
    if(NOT EXISTS ${_page})
      fail("no man page ${_program}(1)")
    endif()
    if(_man)
      # As lintian checks pages: any message from groff is a fault.
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
                              ${_man} --warnings -E UTF-8 -l -Tutf8 -Z ${_page}
                      RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
      if(NOT _result EQUAL 0 OR NOT _err STREQUAL "" OR _out STREQUAL "")
        fail("man page ${_program}(1) does not render (${_result}): ${_err}")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${_man} -l ${_page}
                      OUTPUT_VARIABLE _text ERROR_QUIET)
      if(NOT _text MATCHES "NAME\n +${_program} - " OR NOT _text MATCHES "\nSYNOPSIS\n"
         OR NOT _text MATCHES "\nOPTIONS\n")
        fail("man page ${_program}(1) lacks NAME, SYNOPSIS or OPTIONS:\n${_text}")
      endif()
    elseif(NOT _groff)
      fail("neither man nor groff is there to check the man pages")
    endif()

    set(_bash ${_root}/usr/share/bash-completion/completions/${_program})
    set(_zsh_file ${_root}/usr/share/zsh/vendor-completions/_${_program})
    foreach(_file ${_bash} ${_zsh_file})
      if(NOT EXISTS ${_file})
        fail("no completion ${_file}")
      endif()
    endforeach()
    run(bash -c "source '${_bash}' && complete -p ${_program}")
    if(NOT LAST_OUTPUT MATCHES "complete -F [^ ]+ ${_program}")
      fail("bash completion of ${_program} does not register: ${LAST_OUTPUT}")
    endif()
    if(_zsh)
      run(${_zsh} -n ${_zsh_file})
    endif()
  endforeach()

  # One completion at work: the commands of kestova, and HEX and raw files
  # after "program".
  if("kestova" IN_LIST PROGRAMS)
    file(MAKE_DIRECTORY ${WORK_DIR}/hexdir)
    file(TOUCH ${WORK_DIR}/hexdir/a.hex ${WORK_DIR}/hexdir/b.txt ${WORK_DIR}/hexdir/c.bin)
    file(WRITE ${WORK_DIR}/complete.sh [=[
source "$1"
complete_at() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kestova; echo "${COMPREPLY[*]}"; }
complete_at kestova pr
cd "$2"
complete_at kestova program ''
complete_at kestova info --p
]=])
    run(bash ${WORK_DIR}/complete.sh ${_root}/usr/share/bash-completion/completions/kestova
        ${WORK_DIR}/hexdir)
    if(NOT LAST_OUTPUT STREQUAL "program\na.hex c.bin\n--port\n")
      fail("kestova completion: '${LAST_OUTPUT}'")
    endif()
  endif()

  # Stripped: no symbol table in any program or library.
  file(GLOB _binaries ${_root}/usr/bin/* ${_root}/usr/lib/*.so.*.*)
  if(NOT _binaries)
    fail("no programs or libraries in the package")
  endif()
  foreach(_binary ${_binaries})
    run(readelf -S -W ${_binary})
    if(LAST_OUTPUT MATCHES "\\.symtab|\\.debug_")
      fail("${_binary} is not stripped")
    endif()
  endforeach()

  file(READ ${_root}/usr/share/doc/korvane-isp/copyright _copyright)
  if(NOT _copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    fail("the copyright file is not in the machine-readable format")
  endif()
  if(NOT EXISTS ${_root}/usr/share/doc/korvane-isp/changelog.gz)
    fail("no changelog.gz")
  endif()

  # The log settings files are conffiles holding what the programs write.
  file(STRINGS ${WORK_DIR}/control/conffiles _listed)
  foreach(_entry kestova marivel)
    string(TOUPPER ${_entry} _variable)
    set(_conf /etc/korvane/${_entry}/log.conf)
    if(NOT _conf IN_LIST _listed)
      fail("${_conf} is not a conffile: '${_listed}'")
    endif()
    file(READ ${_root}${_conf} _shipped)
    written_defaults(${_root}/usr/bin/${_entry} ${_variable} _written)
    if(NOT _shipped STREQUAL _written)
      fail("${_conf} holds\n${_shipped}\nbut ${_entry} writes\n${_written}")
    endif()
  endforeach()
  message(STATUS "package contents checked: ${_deb}")
  return()
endif()

if(MODE STREQUAL "dpkg")
  set(_root ${WORK_DIR}/root)
  set(_stub ${WORK_DIR}/stub)
  file(REMOVE_RECURSE ${_root} ${_stub})
  file(MAKE_DIRECTORY ${_root}/var/lib/dpkg/info ${_root}/var/lib/dpkg/updates
       ${_root}/var/lib/dpkg/triggers ${_stub})
  file(TOUCH ${_root}/var/lib/dpkg/status)
  # The package's scripts call ldconfig: here it must not touch this machine.
  file(WRITE ${_stub}/ldconfig "#!/bin/sh\nexit 0\n")
  file(CHMOD ${_stub}/ldconfig PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(_dpkg ${CMAKE_COMMAND} -E env "PATH=${_stub}:$ENV{PATH}" dpkg --root=${_root}
      --log=${WORK_DIR}/dpkg.log --force-not-root --force-script-chrootless --force-depends
      --no-triggers)

  run(${_dpkg} -i ${_deb})
  run(dpkg-query --admindir=${_root}/var/lib/dpkg -W -f=\${Conffiles} korvane-isp)
  foreach(_entry kestova marivel)
    if(NOT LAST_OUTPUT MATCHES "/etc/korvane/${_entry}/log.conf [0-9a-f]+")
      fail("dpkg does not know /etc/korvane/${_entry}/log.conf as a conffile: ${LAST_OUTPUT}")
    endif()
  endforeach()

  # A program run finds its settings complete and leaves the file alone.
  foreach(_entry kestova marivel)
    string(TOUPPER ${_entry} _variable)
    set(_conf ${_root}/etc/korvane/${_entry}/log.conf)
    file(READ ${_conf} _before)
    file(TIMESTAMP ${_conf} _time_before "%s")
    run(${CMAKE_COMMAND} -E env ${_variable}_LOG_SETTINGS=${_conf}
        ${_root}/usr/bin/${_entry} --version)
    file(READ ${_conf} _after)
    file(GLOB _left ${_root}/etc/korvane/${_entry}/.*)
    if(NOT _before STREQUAL _after OR _left)
      fail("${_entry} rewrote its installed settings: '${_after}' ${_left}")
    endif()
  endforeach()

  run(${_dpkg} -r korvane-isp)
  foreach(_entry kestova marivel)
    if(NOT EXISTS ${_root}/etc/korvane/${_entry}/log.conf)
      fail("removing the package took the settings of ${_entry} (only purge may)")
    endif()
  endforeach()
  if(EXISTS ${_root}/usr/bin/kestova OR EXISTS ${_root}/usr/bin/marivel)
    fail("removing the package left its programs")
  endif()

  run(${_dpkg} --purge korvane-isp)
  file(GLOB_RECURSE _leftovers LIST_DIRECTORIES true RELATIVE ${_root} ${_root}/*)
  list(FILTER _leftovers EXCLUDE REGEX "^var(/lib(/dpkg(/.*)?)?)?$")
  if(_leftovers)
    fail("purge left: ${_leftovers}")
  endif()
  message(STATUS "installed, removed and purged in ${_root}")
  return()
endif()

if(MODE STREQUAL "lintian")
  find_program(_lintian lintian)
  if(NOT _lintian)
    message(STATUS "lintian is not installed: skipped")
    return()
  endif()
  # Errors fail; warnings are printed (the sensible ones are fixed or
  # overridden in packaging/lintian-overrides).
  execute_process(COMMAND ${_lintian} --fail-on error ${_deb}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  message("${_out}${_err}")
  if(NOT _result EQUAL 0)
    fail("lintian found errors in ${_deb}")
  endif()
  return()
endif()

fail("unknown MODE '${MODE}'")
