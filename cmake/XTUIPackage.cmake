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

# The pkg-config file finds the prefix from its own place, so that the tree may be installed
# under any prefix (cmake --install --prefix) or moved afterwards.
set(xtui_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${xtui_pc_dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "xtui.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
file(RELATIVE_PATH XTUI_PC_TO_PREFIX /prefix/${xtui_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" XTUI_PC_TO_PREFIX "${XTUI_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/xtui.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xtui.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xtui.pc DESTINATION ${xtui_pc_dir})
