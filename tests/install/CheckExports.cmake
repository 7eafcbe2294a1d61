# SPDX-License-Identifier: MIT
# The dynamic symbols that libxtui defines must be exactly those of its export list: the calls as
# functions, the keys as data.
# cmake -DLIBRARY=<libxtui.so> -DEXPORTS=<client/XTUIExports.cmake> -DNM=<nm> -P CheckExports.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
if(NOT NM)
  set(NM nm)
endif()
include(${EXPORTS})
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT defined)
set(expected ${XTUI_EXPORTS})
list(SORT expected)
if(NOT defined STREQUAL expected)
  list(LENGTH expected count)
  message(FATAL_ERROR "libxtui defines other dynamic symbols than the ${count} of ${EXPORTS}:\n"
    "${listing}")
endif()

# The plain names must be the whole of each symbol: no version suffix, no C++ decoration, and the
# calls are functions while the keys are data.
foreach(line IN LISTS lines)
  if(NOT line MATCHES " ([A-Za-z]) ([^ ]+)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(name IN_LIST XTUI_EXPORTED_CALLS AND NOT type STREQUAL "T")
    message(FATAL_ERROR "a call is not a text symbol: ${line}")
  endif()
  if(name IN_LIST XTUI_EXPORTED_KEYS AND NOT type MATCHES "^[BDGRbdgr]$")
    message(FATAL_ERROR "a key is not a data symbol: ${line}")
  endif()
endforeach()

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(NOT failed AND NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libxtui\\.so\\.0\\]")
  message(FATAL_ERROR "libxtui has no SONAME libxtui.so.0:\n${dynamic}")
endif()
list(LENGTH expected count)
message(STATUS "libxtui exports exactly the ${count} symbols of its export list")
