# One static library per folder under src/. `kelvara_library` records each library's layer so that
# `kelvara_check_layering` can enforce the direction of dependencies:
#  - only the ui and app layers may link or include QtWidgets;
#  - platform libraries link no Kelvara library but kelvara_core and other platform libraries.

set(KELVARA_LIBRARIES "" CACHE INTERNAL "")
set(KELVARA_WIDGETS_HEADER_LIST ${CMAKE_BINARY_DIR}/qtwidgets-headers.txt)
set(KELVARA_CHECK_INCLUDES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckNoWidgetsIncludes.cmake)

# The header names QtWidgets installs, for the include scan.
get_target_property(_widgets_includes Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
set(_widget_headers "")
foreach(_dir IN LISTS _widgets_includes)
  if(_dir MATCHES "QtWidgets$" AND IS_DIRECTORY "${_dir}")
    file(GLOB _names RELATIVE "${_dir}" "${_dir}/Q*")
    list(APPEND _widget_headers ${_names})
  endif()
endforeach()
list(REMOVE_DUPLICATES _widget_headers)
string(REPLACE ";" "\n" _widget_headers_text "${_widget_headers}")
file(WRITE ${KELVARA_WIDGETS_HEADER_LIST} "${_widget_headers_text}\n")

function(kelvara_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(KELVARA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports disengaged std::optional members as maybe-uninitialized once the sanitizers
    # instrument the code; the diagnosis is wrong there and stays on in the normal build.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# kelvara_library(<name> LAYER <layer> SOURCES <files...> [PUBLIC_LINKS <targets...>] [PRIVATE_LINKS <targets...>])
function(kelvara_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  if(NOT ARG_LAYER)
    message(FATAL_ERROR "kelvara_library(${name}) needs a LAYER")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  kelvara_warnings(${name})
  set_target_properties(${name} PROPERTIES KELVARA_LAYER ${ARG_LAYER})
  set(KELVARA_LIBRARIES ${KELVARA_LIBRARIES} ${name} CACHE INTERNAL "")

  if(NOT ARG_LAYER STREQUAL "ui" AND NOT ARG_LAYER STREQUAL "app")
    # Scan the library's own sources for QtWidgets includes at build time.
    set(_files "")
    foreach(_src IN LISTS ARG_SOURCES)
      get_filename_component(_abs "${_src}" ABSOLUTE)
      list(APPEND _files "${_abs}")
      get_filename_component(_dir "${_abs}" DIRECTORY)
      get_filename_component(_base "${_abs}" NAME_WE)
      if(EXISTS "${_dir}/${_base}.h")
        list(APPEND _files "${_dir}/${_base}.h")
      endif()
    endforeach()
    file(GLOB _headers "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(APPEND _files ${_headers})
    list(REMOVE_DUPLICATES _files)
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layering.stamp)
    add_custom_command(OUTPUT ${_stamp}
      COMMAND ${CMAKE_COMMAND} -DHEADER_LIST=${KELVARA_WIDGETS_HEADER_LIST} "-DFILES=${_files}"
              -P ${KELVARA_CHECK_INCLUDES_SCRIPT}
      COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
      DEPENDS ${_files} ${KELVARA_CHECK_INCLUDES_SCRIPT}
      COMMENT "Checking that ${name} includes no QtWidgets header"
      VERBATIM)
    add_custom_target(${name}_layering DEPENDS ${_stamp})
    add_dependencies(${name} ${name}_layering)
  endif()
endfunction()

function(kelvara_check_layering)
  foreach(lib IN LISTS KELVARA_LIBRARIES)
    get_target_property(_layer ${lib} KELVARA_LAYER)
    get_target_property(_links ${lib} LINK_LIBRARIES)
    get_target_property(_ilinks ${lib} INTERFACE_LINK_LIBRARIES)
    set(_all ${_links} ${_ilinks})
    foreach(_dep IN LISTS _all)
      if(NOT _layer STREQUAL "ui" AND NOT _layer STREQUAL "app" AND _dep MATCHES "Qt6?::Widgets")
        message(FATAL_ERROR "${lib} (layer ${_layer}) links QtWidgets; only ui/ and app/ may.")
      endif()
      if(_layer STREQUAL "platform" AND _dep MATCHES "^kelvara_"
         AND NOT _dep STREQUAL "kelvara_core" AND NOT _dep MATCHES "^kelvara_platform_")
        message(FATAL_ERROR "${lib} is a platform library and links ${_dep}; platform/ links no subsystem.")
      endif()
    endforeach()
  endforeach()
endfunction()
