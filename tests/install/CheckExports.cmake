# The dynamic symbols that libxtui defines must be exactly the three calls and the ten keys.
# cmake -DLIBRARY=<libxtui.so> -DNM=<nm> -P CheckExports.cmake
if(NOT NM)
  set(NM nm)
endif()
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
set(expected
  CopyConfirmedFontsForAutoActivationRequest
  XTUIConfirmAllowOverrideOfProtectedFont
  XTUIWarnUserNotToModifyGuardedFonts
  kXTUIPropertyApplicationName
  kXTUIPropertyBundleURL
  kXTUIPropertyCandidateFontURLs
  kXTUIPropertyFontName
  kXTUIPropertyFontNames
  kXTUIPropertyFontURL
  kXTUIPropertyIconImageData
  kXTUIPropertyRequestDictionary
  kXTUIPropertyResult
  kXTUIPropertySuppress)
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "libxtui defines other dynamic symbols than the thirteen:\n${listing}")
endif()

# The plain names must be the whole of each symbol: no version suffix, no C++ decoration, and the
# calls are functions while the keys are data.
foreach(line IN LISTS lines)
  if(line MATCHES " ([A-Za-z]) (XTUI|Copy)" AND NOT CMAKE_MATCH_1 STREQUAL "T")
    message(FATAL_ERROR "a call is not a text symbol: ${line}")
  endif()
  if(line MATCHES " ([A-Za-z]) kXTUI" AND NOT CMAKE_MATCH_1 MATCHES "^[BDGRbdgr]$")
    message(FATAL_ERROR "a key is not a data symbol: ${line}")
  endif()
endforeach()

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(NOT failed AND NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libxtui\\.so\\.0\\]")
  message(FATAL_ERROR "libxtui has no SONAME libxtui.so.0:\n${dynamic}")
endif()
message(STATUS "libxtui exports exactly the thirteen symbols")
