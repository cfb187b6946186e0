# Install rules and packages of both deliverables: libraries, their public
# headers, pkg-config files, CMake package configs, programs, simulators,
# and a .deb through CPack. Included after every subdirectory, so each
# part is installed only when its target exists in this build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# One deliverable (made by isp_add_deliverable): its shared library, its one
# header include/<lower>/<Name>.h, a pkg-config file and the CMake package
# <Name>Config.cmake that defines <Name>::<lower>. The package version is
# the shared library's VERSION, the deliverable's file version.
function(isp_install_deliverable target)
  get_target_property(name ${target} ISP_DELIVERABLE_NAME)
  get_target_property(header ${target} ISP_PUBLIC_HEADER)
  get_target_property(version ${target} VERSION)
  string(TOLOWER ${name} lower)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lower})
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lower} COMPONENT ${lower})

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

get_property(_deliverables GLOBAL PROPERTY ISP_DELIVERABLES)
foreach(_deliverable ${_deliverables})
  isp_install_deliverable(${_deliverable})
endforeach()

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
