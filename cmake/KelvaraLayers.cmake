# The layers of src/, lowest first. A layer is named after its folder (every platform/* folder is
# the layer "platform"); folders listed together share a rank. A library may use its own layer's
# folder and the layers of lower rank: folders of one rank never use each other, except that the
# platform folders may use one another. Read by the build (links) and by the include scan (-P).
set(KELVARA_LAYER_ORDER
  core
  platform
  model
  editor
  project
  render
  "export,playback"
  "capture,privacy,teleprompter"
  recording
  ui
  app)

# Sets <out> to the rank of <layer>, or -1 when it is not one of ours.
function(kelvara_layer_rank out layer)
  set(_rank 0)
  foreach(_group IN LISTS KELVARA_LAYER_ORDER)
    string(REPLACE "," ";" _members "${_group}")
    if(layer IN_LIST _members)
      set(${out} ${_rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# The layer a path under src/ (or an include such as "platform/media/MovieWriter.h") belongs to;
# empty when its first folder is not a layer.
function(kelvara_layer_of_path out path)
  string(REGEX MATCH "^[^/]+" _first "${path}")
  kelvara_layer_rank(_rank "${_first}")
  if(_rank LESS 0)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${_first}" PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to TRUE when a library of <layer> may use (include or link) <used>.
function(kelvara_layer_may_use out layer used)
  kelvara_layer_rank(_own "${layer}")
  kelvara_layer_rank(_theirs "${used}")
  if(_own LESS 0 OR _theirs LESS 0)
    set(${out} FALSE PARENT_SCOPE)
  elseif(layer STREQUAL used OR _theirs LESS _own)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The layers <layer> may use, for messages.
function(kelvara_layers_below out layer)
  kelvara_layer_rank(_own "${layer}")
  set(_below "")
  set(_rank 0)
  foreach(_group IN LISTS KELVARA_LAYER_ORDER)
    if(_rank LESS _own)
      string(REPLACE "," ";" _members "${_group}")
      list(APPEND _below ${_members})
    endif()
    math(EXPR _rank "${_rank} + 1")
  endforeach()
  list(PREPEND _below "${layer}")
  list(JOIN _below ", " _text)
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# Within the ui layer each folder is one window or one part of a window: it may use its own folder
# and the shared pieces of ui/common, never a sibling, so a panel cannot reach into the timeline.
# Only the editor window's folder wires its parts together and uses them all.
set(KELVARA_UI_SHARED_FOLDER ui/common)
set(KELVARA_UI_WIRING_FOLDER ui/editor)

# Headers of a lower layer that the ui layer may not include: the doors through which loading,
# restoring and playback write the editor's document, its runtime and its items. Views change them
# through EditorState's operations.
set(KELVARA_UI_FORBIDDEN_HEADERS editor/DocumentRestore.h editor/PlaybackRuntime.h model/TimelineItemWrite.h)

# The folder of the ui layer a folder or an include names ("ui/timeline/ClipTrack.h" → ui/timeline);
# empty outside it.
function(kelvara_ui_folder_of_path out path)
  string(REGEX MATCH "^ui/[^/]+" _folder "${path}")
  set(${out} "${_folder}" PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE when code of <folder> (its path under src/) may use the folder <used> of the
# same layer. Layers other than ui are one folder each (the platform folders may use one another).
function(kelvara_folder_may_use out folder used)
  kelvara_ui_folder_of_path(_own "${folder}")
  kelvara_ui_folder_of_path(_theirs "${used}")
  if(NOT _own OR NOT _theirs OR _own STREQUAL _theirs OR _theirs STREQUAL KELVARA_UI_SHARED_FOLDER
     OR _own STREQUAL KELVARA_UI_WIRING_FOLDER)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
