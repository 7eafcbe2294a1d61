# SPDX-License-Identifier: MIT
# Where installed files go beyond GNUInstallDirs, and how installed programs find libzel.

# Under the system's own library directories the dynamic loader finds libzel and libxtui; a
# RUNPATH there would only shadow the system's search. Anywhere else (/opt/..., a home
# directory) each program looks beside itself, relative to its own place, so the tree may move.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" xtui_libdir_is_system)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT xtui_libdir_is_system EQUAL -1)
  set(XTUI_PROGRAM_RPATH "")
  set(XTUI_LIBRARY_RPATH "")
else()
  file(RELATIVE_PATH xtui_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(XTUI_PROGRAM_RPATH "$ORIGIN/${xtui_bin_to_lib}")
  set(XTUI_LIBRARY_RPATH "$ORIGIN")
endif()

# xtui_install_configured(TEMPLATE DESTINATION): configures TEMPLATE (@ONLY) when it is installed,
# so that the paths written into it follow the prefix given then (`cmake --install --prefix`), as
# the files' own places do. The template sees @XTUI_INSTALL_PREFIX@, @XTUI_INSTALL_FULL_BINDIR@,
# @CMAKE_INSTALL_LIBDIR@, @CMAKE_INSTALL_INCLUDEDIR@ and @PROJECT_VERSION@.
function(xtui_install_configured template destination)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(configured "${CMAKE_BINARY_DIR}/install-configured/${name}")
  set(bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(bindir "${CMAKE_INSTALL_BINDIR}")
  endif()
  install(CODE "
    set(XTUI_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(XTUI_INSTALL_FULL_BINDIR \"${bindir}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${template}\" \"${configured}\" @ONLY)")
  install(FILES "${configured}" DESTINATION "${destination}")
endfunction()
