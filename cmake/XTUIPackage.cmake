# SPDX-License-Identifier: MIT
# Installs libxtui with its header and the files through which C and C++ projects find it:
# a pkg-config file (xtui.pc) and a CMake package (find_package(xtui), targets xtui::xtui and
# xtui::zel). libzel puts itself into the same export set (platform/CMakeLists.txt).
include(CMakePackageConfigHelpers)

install(TARGETS xtui EXPORT xtuiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/xtui/XTUI.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xtui)

set(xtui_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/xtui)
install(EXPORT xtuiTargets NAMESPACE xtui:: DESTINATION ${xtui_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xtuiConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xtuiConfig.cmake
  INSTALL_DESTINATION ${xtui_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xtuiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xtuiConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/xtuiConfigVersion.cmake
  DESTINATION ${xtui_cmake_dir})

# The pkg-config file names the prefix it was installed under and the rest relative to it, as
# pkg-config's users expect (pkg-config --variable=prefix xtui gives /usr).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "xtui.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
xtui_install_configured(${PROJECT_SOURCE_DIR}/cmake/xtui.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Removes what the last install put down, as its manifest lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/XTUIUninstall.cmake
  COMMENT "Removing the installed files")
