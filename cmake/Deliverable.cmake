# One recipe for both deliverables.
#
#   isp_add_deliverable(<Name>
#       STATIC       <target>        static library of the programmer object
#       SOURCES      <file>...       its sources
#       HEADER       <file>          the public header, as it stands in the tree
#       FILE_VERSION "<a, b, c, d>"  the deliverable's file version)
#
# makes
# - the static library <target> (the object on top of isp_support), which
#   the tests, the tools and the Windows automation server link;
# - the shared library <name in lower case> (lib<lower>.so): the static
#   library linked in whole, so that everything the public header declares
#   is in it, plus support/LibraryLifetime.cpp, which builds the error table
#   and opens the module's log while the library loads; its VERSION is the
#   file version and its SOVERSION the major number;
# - the installed header include/<lower>/<Name>.h: the public header with
#   everything it includes from the tree put into one file (see
#   PublicHeader.cmake), written at build time.
# cmake/Install.cmake installs every deliverable made here.
function(isp_add_deliverable name)
  cmake_parse_arguments(D "" "STATIC;HEADER;FILE_VERSION" "SOURCES" ${ARGN})
  foreach(_required STATIC HEADER FILE_VERSION SOURCES)
    if(NOT D_${_required})
      message(FATAL_ERROR "isp_add_deliverable(${name}): ${_required} is missing")
    endif()
  endforeach()
  string(TOLOWER ${name} lower)
  string(REPLACE ", " "." version "${D_FILE_VERSION}")
  string(REGEX MATCH "^[0-9]+" major "${version}")

  add_library(${D_STATIC} STATIC ${D_SOURCES})
  target_link_libraries(${D_STATIC} PUBLIC isp_support)

  file(RELATIVE_PATH entry ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${D_HEADER})
  set(header ${PROJECT_BINARY_DIR}/include/${lower}/${name}.h)
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/${name}.h.d)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DENTRY=${entry}
            -DOUTPUT=${header} -DDEPFILE=${depfile}
            -P ${PROJECT_SOURCE_DIR}/cmake/PublicHeader.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${entry} ${PROJECT_SOURCE_DIR}/cmake/PublicHeader.cmake
    DEPFILE ${depfile}
    COMMENT "Public header ${lower}/${name}.h"
    VERBATIM)

  add_library(${lower} SHARED ${PROJECT_SOURCE_DIR}/support/LibraryLifetime.cpp ${header})
  target_compile_definitions(${lower} PRIVATE ISP_DELIVERABLE=k${name}
                                              ISP_DELIVERABLE_MODULE=${name}Module)
  target_link_libraries(${lower} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${D_STATIC}>" isp_options)
  # Users in this tree see the header where an installed one is found.
  target_include_directories(${lower} INTERFACE ${PROJECT_BINARY_DIR}/include)
  set_target_properties(${lower} PROPERTIES
      VERSION ${version}
      SOVERSION ${major}
      ISP_DELIVERABLE_NAME ${name}
      ISP_PUBLIC_HEADER ${header})
  if(WIN32)
    # The cross build delivers the automation servers (server/com) instead.
    set_target_properties(${lower} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  else()
    # Both libraries carry the support code under the same names. Each binds
    # its own uses to its own copy, so that a process that loads both (a
    # station with LPC and 8051 lines) never runs one library's code or
    # state from the other.
    target_link_options(${lower} PRIVATE "LINKER:-Bsymbolic")
  endif()
  set_property(GLOBAL APPEND PROPERTY ISP_DELIVERABLES ${lower})
endfunction()
