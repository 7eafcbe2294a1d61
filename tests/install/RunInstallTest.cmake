# SPDX-License-Identifier: MIT
# Installs the built tree, staged under a DESTDIR for the prefix it was configured with, checks
# the installed files (CheckInstalledFiles), builds and runs a C program found through pkg-config
# and a C++ program found through find_package(xtui) against it, then uninstalls it from the
# install's manifest. Then installs it once more into a prefix of a user's own, as that user
# (CheckOwnPrefix).
# cmake -DBUILD_DIR= -DINSTALL_PREFIX= -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER= -DCXX_COMPILER=
#       -DGENERATOR= -DVERSION= -DRELEASE_DATE= -DUNIT_DIR= -DPRESET_DIR= -DAUTOSTART_DIR=
#       [-DSANITIZE=] -P RunInstallTest.cmake
# The three directories may be relative, to the prefix, as configured. With -DSTAGED_ROOT=<dir>
# instead of BUILD_DIR it takes a tree already staged there for the prefix /usr (the unpacked
# Debian packages) and neither installs nor uninstalls.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed: ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
file(CHMOD ${WORK_DIR}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${WORK_DIR}/run)
if(STAGED_ROOT)
  set(root ${STAGED_ROOT})
  set(install_prefix /usr)
else()
  # Staged under a DESTDIR, as packagers install, for the configured prefix: where the programs
  # find their libraries (RUNPATH) was decided for that prefix when the tree was configured.
  set(root ${WORK_DIR}/root)
  set(install_prefix ${INSTALL_PREFIX})
  set(ENV{DESTDIR} ${root})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR})
  unset(ENV{DESTDIR})
endif()
set(configured_dirs ${UNIT_DIR} ${PRESET_DIR} ${AUTOSTART_DIR})
foreach(dir UNIT_DIR PRESET_DIR AUTOSTART_DIR)
  if(NOT IS_ABSOLUTE ${${dir}})
    set(${dir} ${install_prefix}/${${dir}})
  endif()
endforeach()
set(prefix ${root}${install_prefix})

file(GLOB_RECURSE pc_files ${prefix}/*/xtui.pc)
file(GLOB_RECURSE config_files ${prefix}/*/xtuiConfig.cmake)
file(GLOB_RECURSE libraries ${prefix}/*/libxtui.so.0)
foreach(needed pc_files config_files libraries)
  if(NOT ${needed})
    message(FATAL_ERROR "the install holds no ${needed}")
  endif()
endforeach()
foreach(header xtui/XTUI.h zel/ZelBase.h zel/ZelRef.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "the install holds no ${header}")
  endif()
endforeach()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

include(${CMAKE_CURRENT_LIST_DIR}/CheckInstalledFiles.cmake)
# Under /usr nothing carries a RUNPATH; the staged copy stands in for the system's libraries.
if(install_prefix STREQUAL "/usr")
  set(ENV{LD_LIBRARY_PATH} ${lib_dir})
endif()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# C, through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(pkg-config --variable=prefix xtui)
string(STRIP "${run_output}" pc_prefix)
if(NOT pc_prefix STREQUAL install_prefix)
  message(FATAL_ERROR "xtui.pc gives the prefix '${pc_prefix}', not ${install_prefix}")
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
# The staged /usr/include and libdir are not the system's, so pkg-config must not drop them.
set(ENV{PKG_CONFIG_ALLOW_SYSTEM_CFLAGS} 1)
set(ENV{PKG_CONFIG_ALLOW_SYSTEM_LIBS} 1)
run(pkg-config --cflags --libs xtui)
string(STRIP "${run_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic ${sanitize_flags}
    ${SOURCE_DIR}/consumer.c ${pkg_flags} -Wl,-rpath,${lib_dir} -o ${WORK_DIR}/consumer_c)
run(${WORK_DIR}/consumer_c)
message(STATUS "${run_output}")
# The same program answered by the installed agent, run from its installed place.
run(sh ${CMAKE_CURRENT_LIST_DIR}/with-agent.sh ${prefix}/bin/xtui-agent ${WORK_DIR}/consumer_c agent)
message(STATUS "${run_output}")

# C++, through the CMake package.
string(REPLACE ";" " " flags "${sanitize_flags}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/consumer_cpp)
message(STATUS "${run_output}")

if(STAGED_ROOT)
  return()
endif()
# Uninstalling removes every file the install put down.
set(ENV{DESTDIR} ${root})
run(${CMAKE_COMMAND} -DMANIFEST=${BUILD_DIR}/install_manifest.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/XTUIUninstall.cmake)
unset(ENV{DESTDIR})
file(GLOB_RECURSE left LIST_DIRECTORIES false ${root}/*)
if(left)
  list(JOIN left "\n  " left)
  message(FATAL_ERROR "uninstall left files behind:\n  ${left}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CheckOwnPrefix.cmake)
