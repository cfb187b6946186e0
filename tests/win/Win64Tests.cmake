# The tests of the 64-bit tree, in a 64-bit prefix made once per run. First
# the 64-bit servers alone (Wine's 64-bit hosts were seen to reach an object
# registered only in the 32-bit view, so nothing 32-bit is registered yet);
# then the 32-bit servers of the 32-bit tree beside them, each driven by the
# script host of its bitness; then each view unregistered in turn while the
# other keeps working; last the distribution archive, in this prefix as a
# 64-bit Windows and in a 32-bit prefix of its own.
set(ISP_WIN32_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/mingw-i686 CACHE PATH
    "32-bit Windows build tree (mingw-i686 preset) whose servers go into the archive and the win tests")
set(ISP_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/linux CACHE PATH
    "Linux build tree whose target simulators serve the COM ports of the win tests")
set(prefix64 ${CMAKE_BINARY_DIR}/wineprefix)
set(step ${CMAKE_CURRENT_SOURCE_DIR}/wine-test.sh ${prefix64})
# The plain loader starts the 32-bit builtin programs; the 64-bit ones need
# the 64-bit loader (wine-test.sh's "wine64:").
set(host64 wine64:cscript)
set(host32 "C:\\windows\\syswow64\\cscript.exe")
set(regsvr64 wine64:regsvr32)
set(regsvr32 "C:\\windows\\syswow64\\regsvr32.exe")
set(runs ${CMAKE_BINARY_DIR}/bin/win-run-tests.exe)

add_test(NAME win64.prefix COMMAND ${step} prefix win64)
add_test(NAME win64.regsvr32 COMMAND ${step} run ${regsvr64} /s ${kestovaDll} ${marivelDll})
add_test(NAME win64.client COMMAND ${step} run ${tests} --gtest_filter=-*Registration*)
add_test(NAME win64.vbscript.kestova COMMAND ${step} run ${host64} //nologo ${kestovaVbs} ${lpcHex})
add_test(NAME win64.vbscript.marivel COMMAND ${step} run ${host64} //nologo ${marivelVbs} ${atmelHex})
add_test(NAME win64.jscript.kestova
         COMMAND ${step} run ${host64} //nologo ${clientJs} kestova ${lpcHex})
add_test(NAME win64.jscript.marivel
         COMMAND ${step} run ${host64} //nologo ${clientJs} marivel ${atmelHex})
add_test(NAME win64.registration COMMAND ${step} run ${tests} --gtest_filter=*Registration*)
set(alone win64.client win64.vbscript.kestova win64.vbscript.marivel win64.jscript.kestova
    win64.jscript.marivel)
# 64-bit hosts that end while their log settings keep changing, and 64-bit
# processes appending to one log file at once.
set(churnHost ${CMAKE_BINARY_DIR}/bin/win-settings-churn-host.exe)
foreach(mode exit unload)
  add_test(NAME win64.settings.churn.${mode}
           COMMAND ${step} repeat 8 30 ${churnHost} ${mode} ${kestovaDll}
                   "Software\\Korvane\\Kestova\\Log" 300)
  list(APPEND alone win64.settings.churn.${mode})
endforeach()
add_test(NAME win64.log.processes
         COMMAND ${step} run ${CMAKE_BINARY_DIR}/bin/win-log-append.exe ${appendFolder} 3 6000)
list(APPEND alone win64.log.processes)
set(phases alone)

set(lpcSim ${ISP_LINUX_BUILD_DIR}/bin/lpc-target-sim)
set(atmelSim ${ISP_LINUX_BUILD_DIR}/bin/atmel-target-sim)
set(win32Bin ${ISP_WIN32_BUILD_DIR}/bin)
find_program(ISP_SREC_CAT srec_cat)
if(EXISTS ${lpcSim} AND EXISTS ${atmelSim} AND ISP_SREC_CAT)
  foreach(image blinky-lpc2148 blinky-at89c51)
    execute_process(COMMAND ${ISP_SREC_CAT} ${PROJECT_SOURCE_DIR}/examples/${image}.hex -intel
                            -fill 0xFF -over ${PROJECT_SOURCE_DIR}/examples/${image}.hex -intel
                            -o ${CMAKE_CURRENT_BINARY_DIR}/${image}.bin -binary)
  endforeach()
  set(lpcBin ${CMAKE_CURRENT_BINARY_DIR}/blinky-lpc2148.bin)
  set(atmelBin ${CMAKE_CURRENT_BINARY_DIR}/blinky-at89c51.bin)
  set(lpcFlash ${CMAKE_CURRENT_BINARY_DIR}/lpc-flash.bin)
  set(atmelFlash ${CMAKE_CURRENT_BINARY_DIR}/atmel-flash.bin)

  # win64_run(NAME PHASE HOST CLIENT SERVER): a whole programming run of a
  # script client (Kestova.vbs, Marivel.vbs or Client.js) in script host HOST
  # against the simulator of SERVER, with the flash compared.
  function(win64_run name phase host client server)
    if(server STREQUAL kestova)
      set(target ${lpcSim} COM5 ${lpcFlash} ${lpcBin})
      set(skip "20 21 22 23")
      set(hexFile ${lpcHex})
      set(port COM5)
    else()
      set(target ${atmelSim} COM6 ${atmelFlash} ${atmelBin})
      set(skip "")
      set(hexFile ${atmelHex})
      set(port COM6)
    endif()
    if(client STREQUAL js)
      set(script ${clientJs} ${server})
    elseif(server STREQUAL kestova)
      set(script ${kestovaVbs})
    else()
      set(script ${marivelVbs})
    endif()
    add_test(NAME ${name} COMMAND ${step} target ${target} "${skip}" -- ${host} //nologo ${script}
                                  ${hexFile} ${port})
    set(${phase} ${${phase}} ${name} PARENT_SCOPE)
  endfunction()

  foreach(server kestova marivel)
    foreach(client vbs js)
      win64_run(win64.${client}.${server}.run alone ${host64} ${client} ${server})
    endforeach()
  endforeach()
  add_test(NAME win64.events.kestova
           COMMAND ${step} target ${lpcSim} COM7 ${lpcFlash} ${lpcBin} "20 21 22 23" --
                   ${runs} --gtest_filter=KestovaRun.WholeRun* --port=COM7)
  add_test(NAME win64.events.kestova.cancel
           COMMAND ${step} target ${lpcSim} COM7 ${lpcFlash} ${lpcBin} "unfinished:20 21 22 23" --
                   ${runs} --gtest_filter=KestovaRun.Cancel* --port=COM7)
  add_test(NAME win64.events.marivel
           COMMAND ${step} target ${atmelSim} COM8 ${atmelFlash} ${atmelBin} "" --baud 57600 --
                   ${runs} --gtest_filter=MarivelRun.WholeRun* --port=COM8)
  add_test(NAME win64.events.marivel.cancel
           COMMAND ${step} target ${atmelSim} COM8 ${atmelFlash} ${atmelBin} "unfinished:" --baud
                   57600 -- ${runs} --gtest_filter=MarivelRun.Cancel* --port=COM8)
  add_test(NAME win64.events.kestova.lost
           COMMAND ${step} target ${lpcSim} COM7 ${lpcFlash} ${lpcBin} "unfinished:20 21 22 23"
                   --fault vanish-after:40 --
                   ${runs} --gtest_filter=KestovaRun.APortThatGoesAway* --port=COM7)
  add_test(NAME win64.controllines
           COMMAND ${step} target ${lpcSim} COM9 ${CMAKE_CURRENT_BINARY_DIR}/lpc-lines-flash.bin
                   ${lpcBin} "unfinished:" -- ${CMAKE_BINARY_DIR}/bin/win-control-lines.exe COM9)
  list(APPEND alone win64.events.kestova win64.events.kestova.cancel win64.events.kestova.lost
       win64.events.marivel win64.events.marivel.cancel win64.controllines)

  if(EXISTS ${win32Bin}/Kestova.dll AND EXISTS ${win32Bin}/Marivel.dll)
    to_windows_path(${win32Bin}/Kestova.dll kestovaDll32)
    to_windows_path(${win32Bin}/Marivel.dll marivelDll32)
    # Side by side: both views registered, every client in both hosts, and
    # the 32-bit test client in-process with the 32-bit servers.
    add_test(NAME win64.both.regsvr32
             COMMAND ${step} run ${regsvr32} /s ${kestovaDll32} ${marivelDll32})
    set(both win64.both.client64)
    add_test(NAME win64.both.client64 COMMAND ${step} run ${tests} --gtest_filter=-*Registration*)
    if(EXISTS ${win32Bin}/win-com-tests.exe)
      add_test(NAME win64.both.client32
               COMMAND ${step} run ${win32Bin}/win-com-tests.exe --gtest_filter=-*Registration*)
      list(APPEND both win64.both.client32)
    endif()
    foreach(server kestova marivel)
      foreach(client vbs js)
        win64_run(win64.both.${client}.${server}.host64 both ${host64} ${client} ${server})
        win64_run(win64.both.${client}.${server}.host32 both ${host32} ${client} ${server})
      endforeach()
    endforeach()

    # The 64-bit view unregistered: the 32-bit servers still work by ProgID.
    add_test(NAME win64.only32.unregister COMMAND ${step} unregister-with ${regsvr64} ${kestovaDll} ${marivelDll})
    set(only32)
    foreach(server kestova marivel)
      win64_run(win64.only32.js.${server}.host32 only32 ${host32} js ${server})
    endforeach()
    # The 32-bit view unregistered (the 64-bit one back): the 64-bit servers
    # still work by ProgID.
    add_test(NAME win64.only64.regsvr32 COMMAND ${step} run ${regsvr64} /s ${kestovaDll} ${marivelDll})
    add_test(NAME win64.only64.unregister
             COMMAND ${step} unregister-with ${regsvr32} ${kestovaDll32} ${marivelDll32})
    set(only64)
    foreach(server kestova marivel)
      win64_run(win64.only64.js.${server}.host64 only64 ${host64} js ${server})
    endforeach()
    # Both gone: no host finds the ProgIDs any more.
    add_test(NAME win64.none.unregister COMMAND ${step} unregister-with ${regsvr64} ${kestovaDll} ${marivelDll})
    to_windows_path(${PROJECT_SOURCE_DIR}/examples/windows/Program.js programJs)
    add_test(NAME win64.none.host64
             COMMAND ${step} run ${host64} //nologo ${programJs} kestova ${lpcHex} COM9)
    add_test(NAME win64.none.host32
             COMMAND ${step} run ${host32} //nologo ${programJs} marivel ${atmelHex} COM9)
    set_tests_properties(win64.none.host64 PROPERTIES
                         PASS_REGULAR_EXPRESSION "cannot create Kestova.RIDEzer")
    set_tests_properties(win64.none.host32 PROPERTIES
                         PASS_REGULAR_EXPRESSION "cannot create Marivel.DIZOvod")
    set(none win64.none.host64 win64.none.host32)
    list(APPEND phases win64.registration win64.both.regsvr32 both win64.only32.unregister only32
         win64.only64.regsvr32 win64.only64.unregister only64 win64.none.unregister none)

    # The archive with both builds: here as a 64-bit Windows (nothing of ours
    # is registered any more), and in a prefix of its own as a 32-bit one.
    get_property(distZip GLOBAL PROPERTY ISP_WIN_DIST_ZIP)
    get_property(distName GLOBAL PROPERTY ISP_WIN_DIST_NAME)
    if(distZip)
      set(dist sh ${CMAKE_CURRENT_SOURCE_DIR}/dist-test.sh ${distZip} ${distName})
      add_test(NAME win64.dist COMMAND ${dist} ${prefix64} ${lpcSim} ${atmelSim} ${lpcBin}
                                       ${atmelBin} win64 reuse)
      add_test(NAME win64.dist.win32
               COMMAND ${dist} ${CMAKE_BINARY_DIR}/wineprefix-dist32 ${lpcSim} ${atmelSim}
                       ${lpcBin} ${atmelBin} win32)
      list(APPEND phases win64.dist)
      set_tests_properties(win64.dist win64.dist.win32 PROPERTIES TIMEOUT 300)
    endif()
  else()
    message(STATUS "no 32-bit servers in ${win32Bin}: the win64 tests run without them beside")
  endif()
else()
  message(STATUS "no Linux target simulators in ${ISP_LINUX_BUILD_DIR} (or no srec_cat): "
                 "the win64 tests run without programming runs")
  list(APPEND phases win64.registration)
endif()
add_test(NAME win64.stop COMMAND ${step} stop)

# One test at a time, phase after phase; the tests of a phase keep their order.
set(all win64.prefix win64.regsvr32)
set(previous win64.regsvr32)
foreach(phase ${phases})
  if(DEFINED ${phase})
    set(members ${${phase}})
  else()
    set(members ${phase})
  endif()
  set_tests_properties(${members} PROPERTIES DEPENDS "${previous}")
  list(APPEND all ${members})
  set(previous ${members})
endforeach()
list(APPEND all win64.stop)
if(distZip)
  list(APPEND all win64.dist.win32)
endif()
set_tests_properties(${all} PROPERTIES LABELS win RUN_SERIAL TRUE)
set_tests_properties(win64.prefix PROPERTIES FIXTURES_SETUP wine64_prefix TIMEOUT 300)
set_tests_properties(win64.stop PROPERTIES FIXTURES_CLEANUP wine64_prefix)
set_tests_properties(win64.regsvr32 PROPERTIES FIXTURES_REQUIRED wine64_prefix
                     FIXTURES_SETUP wine64_registered)
list(REMOVE_ITEM all win64.prefix win64.stop win64.regsvr32 win64.dist.win32)
set_tests_properties(${all} PROPERTIES FIXTURES_REQUIRED "wine64_prefix;wine64_registered")
set_tests_properties(${alone} PROPERTIES TIMEOUT 300)
