cmake_minimum_required(VERSION 3.25)
# cmake -DLAYERS=<KelvaraLayers.cmake> -P LinkRule.cmake
# The rule the link check applies: which layer may use which.
include(${LAYERS})
set(_cases
  "editor model TRUE"
  "editor core TRUE"
  "project editor TRUE"
  "app ui TRUE"
  "ui recording TRUE"
  "platform platform TRUE"
  "platform core TRUE"
  "model editor FALSE"
  "platform model FALSE"
  "core platform FALSE"
  "export playback FALSE"
  "recording capture TRUE"
  "capture recording FALSE"
  "render project TRUE"
  "render export FALSE"
  "editor nowhere FALSE")
set(_wrong "")
foreach(_case IN LISTS _cases)
  string(REPLACE " " ";" _parts "${_case}")
  list(GET _parts 0 _layer)
  list(GET _parts 1 _used)
  list(GET _parts 2 _expected)
  kelvara_layer_may_use(_allowed "${_layer}" "${_used}")
  if(NOT _allowed STREQUAL _expected)
    list(APPEND _wrong "${_layer} using ${_used}: ${_allowed}, expected ${_expected}")
  endif()
endforeach()
# Within the ui layer: its own folder, the shared one, and all of them for the editor's wiring.
set(_folder_cases
  "ui/timeline ui/timeline TRUE"
  "ui/timeline ui/common TRUE"
  "ui/inspector ui/timeline FALSE"
  "ui/common ui/preview FALSE"
  "ui/editor ui/timeline TRUE"
  "ui/editor ui/inspector TRUE"
  "ui/shell ui/recording FALSE"
  "platform/media platform/system TRUE")
foreach(_case IN LISTS _folder_cases)
  string(REPLACE " " ";" _parts "${_case}")
  list(GET _parts 0 _folder)
  list(GET _parts 1 _used)
  list(GET _parts 2 _expected)
  kelvara_folder_may_use(_allowed "${_folder}" "${_used}")
  if(NOT _allowed STREQUAL _expected)
    list(APPEND _wrong "${_folder} using ${_used}: ${_allowed}, expected ${_expected}")
  endif()
endforeach()
if(_wrong)
  string(REPLACE ";" "\n  " _text "${_wrong}")
  message(FATAL_ERROR "the layer rule is wrong for:\n  ${_text}")
endif()
