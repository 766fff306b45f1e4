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
