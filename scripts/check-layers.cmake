# Checks the #include lines of every source under SOURCE_DIR/src against the layers of
# cmake/KolvaLayers.cmake: a quoted include "layer/file.h" must name a layer that the including
# file's layer sees, and a system include must not be one that its layer refuses. Lists every
# offending line and fails when there is one.
#
#   cmake -DSOURCE_DIR=<tree> [-DLAYERS_FILE=<file>] -P scripts/check-layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check-layers: SOURCE_DIR is not set")
endif()
if(NOT DEFINED LAYERS_FILE)
  set(LAYERS_FILE ${CMAKE_CURRENT_LIST_DIR}/../cmake/KolvaLayers.cmake)
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
include(${LAYERS_FILE})

# The layer of a path relative to src/: the longest layer that is a folder prefix of it.
function(layer_of path out)
  set(best "")
  foreach(layer ${KOLVA_LAYERS})
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} prefix)
    string(LENGTH "${best}" bestLength)
    if(prefix STREQUAL "${layer}/" AND n GREATER bestLength)
      set(best ${layer})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT sources)
set(problems "")
set(checked 0)
foreach(source ${sources})
  layer_of("${source}" layer)
  if(layer STREQUAL "")
    string(APPEND problems "src/${source}: in no layer of ${LAYERS_FILE}\n")
    continue()
  endif()
  set(sees ${KOLVA_LAYER_SEES_${layer}})
  set(refuses "${KOLVA_LAYER_REFUSES_${layer}}")
  file(STRINGS ${SOURCE_DIR}/src/${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      math(EXPR checked "${checked} + 1")
      layer_of("${target}" targetLayer)
      if(targetLayer STREQUAL "")
        string(APPEND problems
               "src/${source}:${number}: \"${target}\" names no layer (write \"layer/file.h\")\n")
      elseif(NOT targetLayer IN_LIST sees)
        string(APPEND problems
               "src/${source}:${number}: the ${layer} layer includes \"${target}\" of the "
               "${targetLayer} layer, which it does not see\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      math(EXPR checked "${checked} + 1")
      if(NOT refuses STREQUAL "" AND target MATCHES "${refuses}")
        string(APPEND problems
               "src/${source}:${number}: the ${layer} layer must not include <${target}>\n")
      endif()
    endif()
  endforeach()
endforeach()

if(NOT problems STREQUAL "")
  message(NOTICE "${problems}")
  message(FATAL_ERROR "includes that break the layers (listed above)")
endif()
list(LENGTH sources files)
message(STATUS "layers hold: ${checked} includes in ${files} files")
