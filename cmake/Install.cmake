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

# Programs and simulators, each with a man page and bash and zsh completions
# made from its own --help at build time (packaging/helpdoc.py), so that
# they say what the program says.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
string(TIMESTAMP _man_date "%Y-%m-%d" UTC)
set(_helpdoc ${PROJECT_SOURCE_DIR}/packaging/helpdoc.py)
set(_docs_dir ${PROJECT_BINARY_DIR}/packaging)
set(_docs)
foreach(_program marivel-cli atmel-target-sim kestova-cli lpc-target-sim)
  if(NOT TARGET ${_program})
    continue()
  endif()
  install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  get_target_property(_name ${_program} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${_program})
  endif()
  set(_man ${_docs_dir}/man/${_name}.1.gz)
  set(_bash ${_docs_dir}/bash/${_name})
  set(_zsh ${_docs_dir}/zsh/_${_name})
  add_custom_command(
    OUTPUT ${_man} ${_bash} ${_zsh}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_docs_dir}/man ${_docs_dir}/bash ${_docs_dir}/zsh
    COMMAND Python3::Interpreter ${_helpdoc} man $<TARGET_FILE:${_program}> ${_man}
            --version ${PROJECT_VERSION} --date ${_man_date}
    COMMAND Python3::Interpreter ${_helpdoc} bash $<TARGET_FILE:${_program}> ${_bash}
    COMMAND Python3::Interpreter ${_helpdoc} zsh $<TARGET_FILE:${_program}> ${_zsh}
    DEPENDS ${_program} ${_helpdoc}
    COMMENT "Man page and completions of ${_name}"
    VERBATIM)
  list(APPEND _docs ${_man} ${_bash} ${_zsh})
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${_bash} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT tools)
  install(FILES ${_zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT tools)
endforeach()

# The log settings files with the defaults the programs write into a missing
# one (made by running them, so the two agree). The package ships them as
# conffiles, so that a run as root finds them complete and writes nothing,
# and purging the package removes them. Like GNUInstallDirs, an install
# under /usr puts them into /etc; under any other prefix the programs
# would not read them, so they are left out.
set(_conffiles)
foreach(_pair "kestova-cli;KESTOVA;kestova" "marivel-cli;MARIVEL;marivel")
  list(GET _pair 0 _program)
  list(GET _pair 1 _variable)
  list(GET _pair 2 _folder)
  if(NOT TARGET ${_program})
    continue()
  endif()
  set(_conf ${_docs_dir}/etc/${_folder}/log.conf)
  add_custom_command(
    OUTPUT ${_conf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_docs_dir}/etc/${_folder}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_conf}
    COMMAND ${CMAKE_COMMAND} -E env ${_variable}_LOG_SETTINGS=${_conf}
            $<TARGET_FILE:${_program}> --version
    DEPENDS ${_program}
    COMMENT "Default log settings of ${_folder}"
    VERBATIM)
  list(APPEND _docs ${_conf})
  list(APPEND _conffiles /etc/korvane/${_folder}/log.conf)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL DESTINATION /etc/korvane/${_folder} TYPE FILE PERMISSIONS OWNER_READ
           OWNER_WRITE GROUP_READ WORLD_READ FILES \"${_conf}\")
    endif()" COMPONENT tools)
endforeach()

# What Debian wants of every package: its copyright file and changelog, and
# the lintian overrides of what one package with everything in it means.
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_docs_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_docs_dir}/changelog.gz
  COMMAND Python3::Interpreter ${_helpdoc} gzip ${_docs_dir}/changelog ${_docs_dir}/changelog.gz
  DEPENDS ${_docs_dir}/changelog ${_helpdoc}
  VERBATIM)
list(APPEND _docs ${_docs_dir}/changelog.gz)
add_custom_target(isp_package_docs ALL DEPENDS ${_docs})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_docs_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane-isp COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvane-isp
        COMPONENT tools)

# One Debian package with everything above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-isp)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "In-system programmers for NXP LPC2xxx (Kestova) and Atmel 8051 (Marivel) targets")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestova programs NXP LPC2xxx parts through the ISP command interpreter of
their boot block, Marivel Atmel 8051-family parts through their boot loader,
both over a serial port. The package holds the libraries libkestova and
libmarivel with their headers, pkg-config files and CMake packages, the
command-line programmers kestova and marivel, and the simulated targets
lpc-target-sim and atmel-target-sim.")
set(CPACK_PACKAGE_CONTACT "Korvane ISP team <isp@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix /usr, so that the settings files
# above land in the package's /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
list(JOIN _conffiles "\n" _conffiles_text)
file(WRITE ${_docs_dir}/control/conffiles "${_conffiles_text}\n")
# The libraries' shlibs, and ldconfig run through dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
file(WRITE ${_docs_dir}/control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_docs_dir}/control/conffiles
                                       ${_docs_dir}/control/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
