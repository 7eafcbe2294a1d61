# SPDX-License-Identifier: MIT
# The dynamic symbols that a shared library defines must be exactly those that the Debian symbols
# file lists for it: the package build fails on any difference, so a new or removed export is
# caught here, in the plain suite, with the file to update named.
# With -DEXPORTS=<client/XTUIExports.cmake>, the file is also checked against that export list,
# from which the library's version script is made.
# cmake -DLIBRARY=<lib.so> -DSONAME=<libx.so.0> -DSYMBOLS_FILE=<debian/...symbols> -DNM=<nm>
#       [-DEXPORTS=<list>] -P CheckSymbolsFile.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS ${SYMBOLS_FILE} entries)
set(listed "")
set(in_library FALSE)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^([^ *#|][^ ]*) ")
    set(in_library FALSE)
    if(CMAKE_MATCH_1 STREQUAL SONAME)
      set(in_library TRUE)
    endif()
  elseif(in_library AND entry MATCHES "^ ([^ @]+)@")
    list(APPEND listed "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT defined)
list(SORT listed)
if(EXPORTS)
  include(${EXPORTS})
  set(exported ${XTUI_EXPORTS})
  list(SORT exported)
  if(NOT exported STREQUAL listed)
    list(JOIN exported "\n  " exported)
    message(FATAL_ERROR "${SYMBOLS_FILE} lists other symbols for ${SONAME} than ${EXPORTS}:\n"
      "  ${exported}")
  endif()
endif()
if(NOT defined STREQUAL listed)
  set(added ${defined})
  list(REMOVE_ITEM added ${listed})
  set(removed ${listed})
  list(REMOVE_ITEM removed ${defined})
  list(JOIN added "\n  " added)
  list(JOIN removed "\n  " removed)
  message(FATAL_ERROR "${SONAME} exports other symbols than ${SYMBOLS_FILE} lists for it.\n"
    "Exported, not listed (add as ' NAME@Base <version>'):\n  ${added}\n"
    "Listed, not exported (an ABI break: a new SONAME, or keep them):\n  ${removed}")
endif()
message(STATUS "${SONAME}: the symbols file lists exactly its exports")
