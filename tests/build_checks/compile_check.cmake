# Compiles one case of a build-check source and checks the outcome: a GOOD case must compile, any
# other must fail to compile with a diagnostic that matches PATTERN (so that it fails for the
# reason the case is about, not for a broken include).
#
#   cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -DCASE=... [-DPATTERN=...] -P compile_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var COMPILER SOURCE INCLUDE CASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_check: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${INCLUDE} -DKOLVA_CASE_${CASE} ${SOURCE}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

if(CASE STREQUAL "GOOD")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the good case of ${SOURCE} does not compile:\n${out}${err}")
  endif()
  message(STATUS "the good case compiles")
  return()
endif()

if(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE} of ${SOURCE} compiles; it must be a build error")
endif()
if(DEFINED PATTERN AND NOT "${out}${err}" MATCHES "${PATTERN}")
  message(FATAL_ERROR
    "case ${CASE} of ${SOURCE} fails to compile, but not with \"${PATTERN}\":\n${out}${err}")
endif()
message(STATUS "case ${CASE} is a build error, as it must be")
