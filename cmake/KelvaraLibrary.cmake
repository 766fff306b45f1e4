# One static library per folder under src/. The layering is enforced both ways, cheaply:
#  - links, when the project is configured: a Kelvara library links only libraries its layer may
#    use (KelvaraLayers.cmake) and, within the ui layer, no sibling folder's; every Kelvara library
#    it names exists, and only ui and app link QtWidgets;
#  - includes, when a library's files change: a build step scans them for headers of layers above
#    or beside it, of sibling folders within ui, and, outside ui and app, for QtWidgets headers.

include(${CMAKE_CURRENT_LIST_DIR}/KelvaraLayers.cmake)

set(KELVARA_LIBRARIES "" CACHE INTERNAL "")
set(KELVARA_WIDGETS_HEADER_LIST ${CMAKE_BINARY_DIR}/qtwidgets-headers.txt)
set(KELVARA_CHECK_INCLUDES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)
set(KELVARA_LAYERS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelvaraLayers.cmake)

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
# Called from the library's folder under src/; LAYER must be that folder's layer.
function(kelvara_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  kelvara_layer_of_path(_layer "${_folder}")
  if(NOT _layer OR NOT ARG_LAYER STREQUAL _layer)
    message(FATAL_ERROR "kelvara_library(${name}) in src/${_folder} must declare LAYER ${_layer}")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  kelvara_warnings(${name})
  set_target_properties(${name} PROPERTIES KELVARA_LAYER ${_layer} KELVARA_FOLDER ${_folder})
  set(KELVARA_LIBRARIES ${KELVARA_LIBRARIES} ${name} CACHE INTERNAL "")

  # Every source and header of the folder, so a header no source names is scanned too.
  set(_files "")
  foreach(_src IN LISTS ARG_SOURCES)
    get_filename_component(_abs "${_src}" ABSOLUTE)
    list(APPEND _files "${_abs}")
  endforeach()
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(APPEND _files ${_headers})
  list(REMOVE_DUPLICATES _files)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layering.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${_layer} -DFOLDER=${_folder} -DHEADER_LIST=${KELVARA_WIDGETS_HEADER_LIST} "-DFILES=${_files}"
            -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
            -P ${KELVARA_CHECK_INCLUDES_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_files} ${KELVARA_CHECK_INCLUDES_SCRIPT} ${KELVARA_LAYERS_SCRIPT}
    COMMENT "Checking the includes of ${name} (layer ${_layer})"
    VERBATIM)
  add_custom_target(${name}_layering DEPENDS ${_stamp})
  add_dependencies(${name} ${name}_layering)
endfunction()

# Modules: our code that links a library only some features need, built as a loadable object
# "kelvara-<name>.so" that the feature opens on first use (platform/system/Modules.h). In the build
# tree they all lie in one folder; `make install` puts them in KELVARA_MODULE_INSTALL_DIR
# (KelvaraLayout.cmake).
set(KELVARA_MODULE_BUILD_DIR ${CMAKE_BINARY_DIR}/modules)
set(KELVARA_MODULES "" CACHE INTERNAL "")

# The interface between the program and its modules, a hash of the headers under src/: each module
# names the one it was built against, and the loader refuses a module of another (a program left
# from before a change to them would read the module's calls otherwise). Rewritten only when the
# hash changes.
set(KELVARA_MODULE_INTERFACE_DIR ${CMAKE_BINARY_DIR}/generated/module-interface)
file(GLOB_RECURSE KELVARA_INTERFACE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h)
add_custom_command(OUTPUT ${KELVARA_MODULE_INTERFACE_DIR}/stamp
  BYPRODUCTS ${KELVARA_MODULE_INTERFACE_DIR}/platform/system/ModuleInterface.h
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${KELVARA_MODULE_INTERFACE_DIR}/platform/system/ModuleInterface.h -P ${PROJECT_SOURCE_DIR}/cmake/ModuleInterface.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${KELVARA_MODULE_INTERFACE_DIR}/stamp
  DEPENDS ${KELVARA_INTERFACE_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/ModuleInterface.cmake
  COMMENT "Naming the modules' interface"
  VERBATIM)
add_custom_target(kelvara_module_interface DEPENDS ${KELVARA_MODULE_INTERFACE_DIR}/stamp)

# kelvara_module(<name> FOR <library> SOURCES <files...> [LINKS <targets...>])
# The module is built before <library>, the static library that opens it, and so before every
# program and test that links it.
function(kelvara_module name)
  cmake_parse_arguments(ARG "" "FOR" "SOURCES;LINKS" ${ARGN})
  set(target kelvara-${name})
  add_library(${target} MODULE ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/src/platform/system/module/ModuleInterface.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KELVARA_MODULE_BUILD_DIR})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${KELVARA_MODULE_INTERFACE_DIR})
  add_dependencies(${target} kelvara_module_interface)
  target_link_libraries(${target} PRIVATE ${ARG_LINKS})
  if(KELVARA_SANITIZE OR KELVARA_BUILD_FUZZ)
    # The sanitizers' run-time answers every call a module makes to the C library, which --as-needed
    # would then leave unnamed; a loadable object names what it runs on.
    target_link_options(${target} PRIVATE LINKER:--no-as-needed)
  endif()
  # Its own references bound as it loads, which the loader opens lazily for the libraries it brings.
  target_link_options(${target} PRIVATE LINKER:-z,now)
  if(NOT KELVARA_SANITIZE AND NOT KELVARA_BUILD_FUZZ)
    # Every symbol resolved from the module's own links, so a missing one fails the build, not the load.
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  kelvara_warnings(${target})
  add_dependencies(${ARG_FOR} ${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${KELVARA_MODULE_INSTALL_DIR})
  set(KELVARA_MODULES ${KELVARA_MODULES} ${target} CACHE INTERNAL "")
endfunction()

# Checks every library's links once all of src/ is added.
function(kelvara_check_layering)
  foreach(lib IN LISTS KELVARA_LIBRARIES)
    get_target_property(_layer ${lib} KELVARA_LAYER)
    get_target_property(_links ${lib} LINK_LIBRARIES)
    get_target_property(_ilinks ${lib} INTERFACE_LINK_LIBRARIES)
    set(_all "")
    foreach(_dep IN LISTS _links _ilinks)
      # Private links show up in the interface as $<LINK_ONLY:dep>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _dep "${_dep}")
      list(APPEND _all "${_dep}")
    endforeach()
    list(REMOVE_DUPLICATES _all)
    foreach(_dep IN LISTS _all)
      if(NOT _layer STREQUAL "ui" AND NOT _layer STREQUAL "app" AND _dep MATCHES "Qt6?::Widgets")
        message(FATAL_ERROR "${lib} (layer ${_layer}) links QtWidgets; only ui/ and app/ may.")
      endif()
      if(_dep MATCHES "^kelvara_")
        if(NOT _dep IN_LIST KELVARA_LIBRARIES)
          message(FATAL_ERROR "${lib} links ${_dep}, which is not a Kelvara library of src/.")
        endif()
        get_target_property(_used ${_dep} KELVARA_LAYER)
        kelvara_layer_may_use(_allowed "${_layer}" "${_used}")
        if(NOT _allowed)
          kelvara_layers_below(_may "${_layer}")
          message(FATAL_ERROR "${lib} (layer ${_layer}) links ${_dep} (layer ${_used}); it may use only ${_may}.")
        endif()
        get_target_property(_folder ${lib} KELVARA_FOLDER)
        get_target_property(_used_folder ${_dep} KELVARA_FOLDER)
        kelvara_folder_may_use(_allowed "${_folder}" "${_used_folder}")
        if(NOT _allowed)
          message(FATAL_ERROR "${lib} (src/${_folder}) links ${_dep} (src/${_used_folder}); within its layer it may use only "
                              "its own folder and ${KELVARA_UI_SHARED_FOLDER}.")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
