# The application framework of libzel: release scopes, the dictionary builder, the application's
# identity and the desktop-entry name lookup.
xtui_add_test(application_framework_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framework/ReleaseScopeTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/framework/ApplicationTest.cpp
  LIBS zel
  LABELS framework)
