# SPDX-License-Identifier: MIT
# What the Debian package guards, checked in every build: its symbols file lists exactly the
# exports of both shared libraries, and its changelog and NEWS.md are at the project's version and
# its release day.
# scripts/package builds and checks the packages themselves.
set(export_list_xtui -DEXPORTS=${PROJECT_SOURCE_DIR}/client/XTUIExports.cmake)
set(export_list_zel "")
foreach(library xtui zel)
  add_test(NAME package_symbols_${library}_test
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${library}> -DSONAME=lib${library}.so.0
            -DSYMBOLS_FILE=${PROJECT_SOURCE_DIR}/debian/lib${library}0.symbols -DNM=${CMAKE_NM}
            ${export_list_${library}}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/install/CheckSymbolsFile.cmake)
endforeach()
add_test(NAME package_versions_test
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DRELEASE_DATE=${XTUI_RELEASE_DATE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/CheckVersions.cmake)
