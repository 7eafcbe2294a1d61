# SPDX-License-Identifier: MIT
# Removes the files that an install listed in its manifest (the build tree's
# install_manifest.txt, written by `cmake --install`), with DESTDIR as the install had it.
# Directories are left: others' files may share them.
# cmake -DMANIFEST=<install_manifest.txt> -P XTUIUninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(failed "")
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      list(APPEND failed "${path}")
    endif()
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "could not remove:\n  ${failed}")
endif()
