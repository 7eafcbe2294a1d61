# SPDX-License-Identifier: MIT
# Checks an installed tree: `root` is where it was staged (a DESTDIR, an unpacked package) and
# `install_prefix` the prefix it was installed for. Programs and libraries carry a RUNPATH relative
# to their own place off /usr and none under it; the programs run and report VERSION; the manual
# pages carry VERSION and RELEASE_DATE; the user units (in UNIT_DIR) verify and the service is
# sandboxed; the autostart entry (in AUTOSTART_DIR) validates and systemd's autostart generator
# leaves it to the socket unit; the preset (in PRESET_DIR) enables the socket.
# Included by RunInstallTest.cmake (its run() and variables: VERSION, RELEASE_DATE, UNIT_DIR,
# PRESET_DIR, AUTOSTART_DIR, WORK_DIR).
set(check_dir ${WORK_DIR}/check)
file(REMOVE_RECURSE ${check_dir})
file(MAKE_DIRECTORY ${check_dir}/run)
file(CHMOD ${check_dir}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{XDG_RUNTIME_DIR} ${check_dir}/run)
set(staged ${root}${install_prefix})

file(GLOB_RECURSE zel_library ${staged}/lib*/libzel.so.0)
if(NOT zel_library)
  message(FATAL_ERROR "no libzel.so.0 under ${staged}")
endif()
get_filename_component(lib_dir ${zel_library} DIRECTORY)
file(RELATIVE_PATH bin_to_lib ${staged}/bin ${lib_dir})

function(runpath_of file out)
  run(readelf -d ${file})
  if(run_output MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]\n]*)\\]")
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Every program of the package, and the libraries.
file(GLOB programs ${staged}/bin/*)
foreach(program xtui-agent xtui zelstream)
  if(NOT EXISTS ${staged}/bin/${program})
    message(FATAL_ERROR "the install holds no bin/${program}")
  endif()
endforeach()
foreach(file ${programs} ${lib_dir}/libxtui.so.0 ${lib_dir}/libzel.so.0)
  runpath_of(${file} runpath)
  set(expected "")
  if(NOT install_prefix STREQUAL "/usr")
    if(file MATCHES "/bin/")
      set(expected "$ORIGIN/${bin_to_lib}")
    elseif(file MATCHES "libxtui")
      set(expected "$ORIGIN")
    endif()
  endif()
  if(NOT runpath STREQUAL expected)
    message(FATAL_ERROR "${file} has the RUNPATH '${runpath}', not '${expected}'")
  endif()
endforeach()

# The programs run from their installed place and say the one version. Off /usr they find libzel
# through their RUNPATH alone; under /usr (staged elsewhere) the loader is shown the staged copy.
if(install_prefix STREQUAL "/usr")
  set(ENV{LD_LIBRARY_PATH} ${lib_dir})
endif()
foreach(program xtui-agent xtui zelstream)
  run(${staged}/bin/${program} --version)
  if(NOT run_output STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "${program} --version says '${run_output}', not '${program} ${VERSION}'")
  endif()
  if(NOT install_prefix STREQUAL "/usr")
    run(ldd ${staged}/bin/${program})
    string(REGEX MATCH "libzel\\.so\\.0 => ([^ \n]+)" found "${run_output}")
    get_filename_component(loaded "${CMAKE_MATCH_1}" REALPATH)
    get_filename_component(beside "${lib_dir}/libzel.so.0" REALPATH)
    if(NOT loaded STREQUAL beside)
      message(FATAL_ERROR "${program} does not load the libzel installed beside it:\n${run_output}")
    endif()
  endif()
endforeach()
unset(ENV{LD_LIBRARY_PATH})

# Manual pages (compressed in a package): the title line names the version and its day.
foreach(page xtui-agent xtui zelstream)
  set(base ${staged}/share/man/man1/${page}.1)
  if(EXISTS ${base}.gz)
    run(gzip -dc ${base}.gz)
  elseif(EXISTS ${base})
    file(READ ${base} run_output)
  else()
    message(FATAL_ERROR "the install holds no manual page ${page}(1)")
  endif()
  string(TOUPPER ${page} title)
  if(NOT run_output MATCHES "^\\.TH ${title} 1 \"${RELEASE_DATE}\" \"xtui ${VERSION}\"")
    string(REGEX MATCH "^[^\n]*" first "${run_output}")
    message(FATAL_ERROR "${page}(1) opens with '${first}', not the version ${VERSION} of ${RELEASE_DATE}")
  endif()
endforeach()

# The user units, checked by systemd itself. They name the agent by its installed path, which in
# a staged tree lies under the root, so the copies checked have the root put in front of it.
set(unit_copies ${check_dir}/units)
file(MAKE_DIRECTORY ${unit_copies})
set(units "")
foreach(unit xtui-agent.service xtui-agent.socket)
  set(installed ${root}${UNIT_DIR}/${unit})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "the install holds no ${UNIT_DIR}/${unit}")
  endif()
  file(READ ${installed} text)
  if(unit MATCHES "service$" AND NOT text MATCHES "\nExecStart=${install_prefix}/bin/xtui-agent\n")
    message(FATAL_ERROR "${unit} does not start ${install_prefix}/bin/xtui-agent:\n${text}")
  endif()
  string(REPLACE "ExecStart=${install_prefix}/" "ExecStart=${staged}/" text "${text}")
  file(WRITE ${unit_copies}/${unit} "${text}")
  list(APPEND units ${unit_copies}/${unit})
endforeach()
execute_process(COMMAND systemd-analyze --user verify --man=no ${units}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed OR err)
  message(FATAL_ERROR "systemd-analyze verify: ${out}${err}")
endif()
# The service keeps its sandbox: systemd rates its exposure 6.1 (of 10) today, 9.8 without one.
execute_process(COMMAND systemd-analyze security --offline=true --threshold=70
                        ${unit_copies}/xtui-agent.service
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
  string(REGEX MATCH "Overall exposure level[^\n]*" level "${out}")
  message(FATAL_ERROR "xtui-agent.service lost its sandbox: ${level}${err}")
endif()
# Fault pinned: the options a user manager carries out only in a user namespace of the unit's own
# left the agent unable to read /proc/PID/exe of any client, so no question had a verified sender.
file(STRINGS ${unit_copies}/xtui-agent.service namespaced
  REGEX "^(PrivateUsers|Protect(System|Home|Clock|ControlGroups|Hostname|Proc|Kernel[A-Za-z]+)|Private(Tmp|Devices|Network|IPC|Mounts)|(ReadWrite|ReadOnly|Inaccessible|Exec|NoExec)Paths|TemporaryFileSystem|Bind(ReadOnly)?Paths|ProcSubset|RemoveIPC)=")
if(namespaced)
  message(FATAL_ERROR "xtui-agent.service needs a user namespace, which hides the senders: ${namespaced}")
endif()

# The autostart entry: valid, starting the installed agent, and skipped by systemd's generator
# (under systemd the socket unit starts the agent).
set(entry ${root}${AUTOSTART_DIR}/xtui-agent.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "the install holds no ${AUTOSTART_DIR}/xtui-agent.desktop")
endif()
run(desktop-file-validate ${entry})
if(run_output)
  message(FATAL_ERROR "desktop-file-validate: ${run_output}")
endif()
file(READ ${entry} text)
if(NOT text MATCHES "\nExec=${install_prefix}/bin/xtui-agent\n")
  message(FATAL_ERROR "the autostart entry does not start ${install_prefix}/bin/xtui-agent:\n${text}")
endif()
set(generator /usr/lib/systemd/user-generators/systemd-xdg-autostart-generator)
if(EXISTS ${generator})
  # The generator passes over an entry whose program is missing, so the copy names the staged one.
  string(REPLACE "Exec=${install_prefix}/" "Exec=${staged}/" text "${text}")
  file(WRITE ${check_dir}/xdg/autostart/xtui-agent.desktop "${text}")
  file(MAKE_DIRECTORY ${check_dir}/generated ${check_dir}/home)
  set(ENV{XDG_CONFIG_DIRS} ${check_dir}/xdg)
  set(ENV{XDG_CONFIG_HOME} ${check_dir}/home)
  set(ENV{SYSTEMD_LOG_LEVEL} debug)
  execute_process(COMMAND ${generator} ${check_dir}/generated ${check_dir}/generated ${check_dir}/generated
    ERROR_VARIABLE said OUTPUT_QUIET)
  unset(ENV{SYSTEMD_LOG_LEVEL})
  file(GLOB_RECURSE generated ${check_dir}/generated/*xtui*)
  if(generated OR NOT said MATCHES "xtui-agent.desktop: not generating unit, marked as skipped")
    message(FATAL_ERROR "the autostart generator made a unit of the entry:\n${said}")
  endif()
endif()
# The preset enables the socket: the port is there from login on.
file(GLOB presets ${root}${PRESET_DIR}/*.preset)
set(enabled "")
foreach(preset ${presets})
  file(STRINGS ${preset} lines REGEX "^enable xtui")
  list(APPEND enabled ${lines})
endforeach()
if(NOT enabled STREQUAL "enable xtui-agent.socket")
  message(FATAL_ERROR "the presets in ${PRESET_DIR} enable '${enabled}', not the socket alone")
endif()

message(STATUS "installed files under ${root}${install_prefix} check out")
