# SPDX-License-Identifier: MIT
# An install into a prefix of a user's own, given at install time (`cmake --install --prefix`),
# by that user, puts every file inside the prefix, and the files that name installed paths name
# that prefix. When the suite runs as root the install runs as nobody, who may write nowhere
# else; if nobody cannot read the build tree (a clone in a private home), it runs as root under a
# DESTDIR and the manifest shows where the files went.
# Included by RunInstallTest.cmake (its run() and variables: BUILD_DIR, WORK_DIR,
# configured_dirs).
foreach(dir ${configured_dirs})
  if(IS_ABSOLUTE ${dir})
    message(STATUS "own prefix: skipped, the tree was configured with the absolute directory ${dir}")
    return()
  endif()
endforeach()

set(own ${WORK_DIR}/own)
set(own_prefix ${own}/prefix)
file(REMOVE_RECURSE ${own})
file(MAKE_DIRECTORY ${own_prefix})
# cmake --install writes its manifest into the build tree, which that user may not write; the
# copy of the install script writes it beside the prefix instead. The files configured at install
# time go to the build tree's install-configured folder, lent to that user for the install.
file(READ ${BUILD_DIR}/cmake_install.cmake script)
string(REPLACE "file(WRITE \"${BUILD_DIR}/\${CMAKE_INSTALL_MANIFEST}\""
       "file(WRITE \"${own}/manifest.txt\"" own_script "${script}")
if(own_script STREQUAL script)
  message(FATAL_ERROR "${BUILD_DIR}/cmake_install.cmake writes no manifest where expected")
endif()
file(WRITE ${own}/install.cmake "${own_script}")

set(as_user "")
set(destdir "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid EQUAL 0)
  set(as_user setpriv --reuid=65534 --regid=65534 --clear-groups --)
  run(chown -R 65534:65534 ${own})
  execute_process(COMMAND ${as_user} test -r ${BUILD_DIR}/cmake_install.cmake -a -r ${own}/install.cmake
    RESULT_VARIABLE unreadable)
  if(unreadable)
    message(STATUS "own prefix: nobody cannot read ${BUILD_DIR}; installing as root under a DESTDIR")
    set(as_user "")
    set(destdir ${own}/root)
  endif()
endif()
set(configured ${BUILD_DIR}/install-configured)
if(as_user)
  run(chown -R 65534:65534 ${configured})
endif()
set(ENV{DESTDIR} "${destdir}")
execute_process(COMMAND ${as_user} ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${own_prefix} -P ${own}/install.cmake
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
unset(ENV{DESTDIR})
if(as_user)
  run(chown -R 0:0 ${configured})
endif()
if(failed)
  message(FATAL_ERROR "the install into ${own_prefix} failed:\n${err}")
endif()

file(STRINGS ${own}/manifest.txt installed)
if(NOT installed)
  message(FATAL_ERROR "the install into ${own_prefix} installed nothing")
endif()
foreach(file ${installed})
  string(FIND "${file}" "${destdir}${own_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "an install into ${own_prefix} wrote ${file}, outside it")
  endif()
endforeach()
if(destdir)
  file(GLOB_RECURSE outside LIST_DIRECTORIES false ${destdir}/*)
  set(stray "")
  foreach(file ${outside})
    string(FIND "${file}" "${destdir}${own_prefix}/" at)
    if(NOT at EQUAL 0)
      list(APPEND stray ${file})
    endif()
  endforeach()
  if(stray)
    message(FATAL_ERROR "an install into ${own_prefix} wrote outside it: ${stray}")
  endif()
endif()

# The files that name installed paths follow the prefix given at install time.
set(staged_own ${destdir}${own_prefix})
file(GLOB_RECURSE own_pc ${staged_own}/*/xtui.pc)
file(STRINGS "${own_pc}" pc_prefix REGEX "^prefix=")
file(STRINGS ${staged_own}/lib/systemd/user/xtui-agent.service exec_start REGEX "^ExecStart=")
file(STRINGS ${staged_own}/etc/xdg/autostart/xtui-agent.desktop exec REGEX "^Exec=")
foreach(pair "${pc_prefix}|prefix=${own_prefix}" "${exec_start}|ExecStart=${own_prefix}/bin/xtui-agent"
             "${exec}|Exec=${own_prefix}/bin/xtui-agent")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 line)
  list(GET pair 1 expected)
  if(NOT line STREQUAL expected)
    message(FATAL_ERROR "an install into ${own_prefix} gives '${line}', not '${expected}'")
  endif()
endforeach()
if(as_user)
  set(who nobody)
else()
  set(who "uid ${uid}")
endif()
message(STATUS "an install into ${own_prefix} by ${who} stays inside it")
