# The version is set once, in the top-level CMakeLists.txt; the Debian changelog and NEWS.md,
# which cannot read it, must name the same one.
# cmake -DSOURCE_DIR=<top> -DVERSION=<project version> -P CheckVersions.cmake
file(STRINGS ${SOURCE_DIR}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^xtui \\(([^)-]+)(-[^)]*)?\\) ")
  message(FATAL_ERROR "debian/changelog opens with '${first}', not an xtui version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}: add a changelog entry")
endif()
file(STRINGS ${SOURCE_DIR}/NEWS.md headings REGEX "^## ")
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT headings MATCHES "(^|;)## ${version_pattern}( |;|$)")
  message(FATAL_ERROR "NEWS.md has no section '## ${VERSION}'")
endif()
message(STATUS "debian/changelog and NEWS.md are at ${VERSION}")
