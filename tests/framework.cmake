# SPDX-License-Identifier: MIT
# The application framework of libzel: release scopes, the dictionary builder, the application's
# identity and the desktop-entry name lookup, with its kept index (white box).
xtui_add_test(application_framework_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framework/ReleaseScopeTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/framework/ApplicationTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/framework/DesktopEntryIndexFileTest.cpp
          ${PROJECT_SOURCE_DIR}/platform/app/ZelDesktopEntryIndexFile.cpp
          ${PROJECT_SOURCE_DIR}/platform/app/ZelDesktopEntry.cpp
  LIBS zel
  LABELS framework)
target_include_directories(application_framework_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/app)
