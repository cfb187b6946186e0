# Install rules and packages of both deliverables: libraries, public
# headers, pkg-config files, CMake package configs, programs, simulators,
# and a .deb through CPack. Included after every subdirectory, so each
# part is installed only when its target exists in this build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a public header pulls in from this tree ("..." includes,
# followed transitively), as paths relative to the source root.
function(isp_header_closure out)
  set(_pending ${ARGN})
  set(_seen)
  while(_pending)
    list(POP_FRONT _pending _header)
    if(_header IN_LIST _seen OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${_header})
      continue()
    endif()
    list(APPEND _seen ${_header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${_header} _lines REGEX "^#include \"[^\"]+\"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" _included "${_line}")
      list(APPEND _pending ${_included})
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# One deliverable: its shared library, the headers below include/<lower>/
# with their folders kept (so that their own includes resolve), a
# pkg-config file and the CMake package <Name>Config.cmake that defines
# <Name>::<lower>.
function(isp_install_deliverable name target version)
  cmake_parse_arguments(D "" "" "HEADERS" ${ARGN})
  string(TOLOWER ${name} lower)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lower})
  # The main headers also sit at the top: #include <Marivel.h>.
  foreach(_header ${D_HEADERS})
    install(FILES ${PROJECT_SOURCE_DIR}/${_header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lower} COMPONENT ${lower})
  endforeach()
  # The interfaces a user of the object may also need (its own device and
  # clock for the three-argument constructor).
  isp_header_closure(_headers ${D_HEADERS} support/SerialDevice.h support/Clock.h)
  foreach(_header ${_headers})
    get_filename_component(_dir ${_header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lower}/${_dir} COMPONENT ${lower})
  endforeach()

  set(ISP_PKG_NAME ${name})
  set(ISP_PKG_LOWER ${lower})
  set(ISP_PKG_VERSION ${version})
  set(ISP_PKG_LIBRARY
      ${CMAKE_SHARED_LIBRARY_PREFIX}${lower}${CMAKE_SHARED_LIBRARY_SUFFIX})
  # pkg-config finds the prefix from where the .pc file lies, so the files
  # stay right under any prefix (cmake --install --prefix, the .deb's /usr).
  file(RELATIVE_PATH ISP_PKG_PREFIX_FROM_PC /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ISP_PKG_PREFIX_FROM_PC "${ISP_PKG_PREFIX_FROM_PC}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in
                 ${PROJECT_BINARY_DIR}/install/${lower}.pc @ONLY)
  configure_package_config_file(
      ${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
      ${PROJECT_BINARY_DIR}/install/${name}Config.cmake
      INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name}
      PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/${name}ConfigVersion.cmake
                                   VERSION ${version} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/install/${lower}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${lower})
  install(FILES ${PROJECT_BINARY_DIR}/install/${name}Config.cmake
                ${PROJECT_BINARY_DIR}/install/${name}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name} COMPONENT ${lower})
endfunction()

# The package version is the file version of the deliverable ("1, 0, 0, 4").
string(REPLACE ", " "." MARIVEL_PACKAGE_VERSION "${MARIVEL_FILE_VERSION}")
string(REPLACE ", " "." KESTOVA_PACKAGE_VERSION "${KESTOVA_FILE_VERSION}")

if(TARGET marivel)
  isp_install_deliverable(Marivel marivel ${MARIVEL_PACKAGE_VERSION}
                          HEADERS atmel/Marivel.h)
endif()

if(TARGET kestova)
  get_target_property(_kestova_version kestova VERSION)
  if(NOT _kestova_version)
    set_target_properties(kestova PROPERTIES VERSION ${KESTOVA_PACKAGE_VERSION} SOVERSION 1)
  endif()
  # Its public header: Kestova.h when the LPC side has one, else the object's.
  set(_kestova_headers lpc/CRIDEzer.h server/kestova/KestovaModule.h)
  if(EXISTS ${PROJECT_SOURCE_DIR}/lpc/Kestova.h)
    list(PREPEND _kestova_headers lpc/Kestova.h)
  endif()
  isp_install_deliverable(Kestova kestova ${KESTOVA_PACKAGE_VERSION}
                          HEADERS ${_kestova_headers})
endif()

# Programs and simulators.
foreach(_program marivel-cli atmel-target-sim kestova-cli lpc-target-sim)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# One Debian package with everything above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-isp)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "In-system programmers for NXP LPC2xxx (Kestova) and Atmel 8051 (Marivel) targets")
set(CPACK_PACKAGE_CONTACT "Korvane ISP team <isp@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
