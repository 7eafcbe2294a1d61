# SPDX-License-Identifier: MIT
# End-to-end tests of xtui-agent and xtui: the real agent, the real command line, real sockets;
# each script runs in its own runtime and state directories. tmux drives the terminal prompt.
add_executable(e2e_send_request ${CMAKE_CURRENT_SOURCE_DIR}/e2e/SendRequest.cpp)
target_link_libraries(e2e_send_request PRIVATE zel xtuiprotocol xtuicodec zeljson)

# A notification service of the tests' own, on a private session bus.
pkg_check_modules(XTUI_TEST_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
add_executable(e2e_notification_server ${CMAKE_CURRENT_SOURCE_DIR}/e2e/NotificationServer.cpp)
target_link_libraries(e2e_notification_server PRIVATE zeljson PkgConfig::XTUI_TEST_SYSTEMD)

math(EXPR xtui_e2e_timeout "300 * ${XTUI_TEST_TIME_FACTOR}")
math(EXPR xtui_window_timeout "180 * ${XTUI_TEST_TIME_FACTOR}")
# dialog.sh hands this build's dialog a display it cannot open, where there is one.
set(xtui_e2e_dialog "")
if(TARGET xtui-dialog)
  set(xtui_e2e_dialog "XTUI_DIALOG=$<TARGET_FILE:xtui-dialog>")
endif()

# Label concurrency: CI runs these against the ThreadSanitizer build too.
set(xtui_e2e_concurrent answers)
add_dependencies(xtui-concurrency-tests xtui-agent xtui-cli e2e_send_request xtui_test_agent
                 e2e_notification_server xtui-translations)
foreach(script answers instances prompt remember dialog cli completion notices german dunst desk)
  add_test(NAME e2e_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}.sh)
  set(labels e2e)
  if(script IN_LIST xtui_e2e_concurrent)
    list(APPEND labels concurrency)
  endif()
  # 77: skipped (dunst.sh without dunst or Xvfb).
  set_tests_properties(e2e_${script} PROPERTIES
    TIMEOUT ${xtui_e2e_timeout}
    SKIP_RETURN_CODE 77
    LABELS "${labels}"
    ENVIRONMENT "XTUI_TEST_TIME_FACTOR=${XTUI_TEST_TIME_FACTOR};XTUI_AGENT=$<TARGET_FILE:xtui-agent>;XTUI=$<TARGET_FILE:xtui-cli>;XTUI_SEND=$<TARGET_FILE:e2e_send_request>;XTUI_TEST_AGENT=$<TARGET_FILE:xtui_test_agent>;XTUI_NOTIFICATION_SERVER=$<TARGET_FILE:e2e_notification_server>;XTUI_LOCALEDIR=${XTUI_BUILD_LOCALE_DIR};XTUI_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/tests/screenshots;${xtui_e2e_dialog}")
endforeach()

# The desktop dialog on a real X display (Xvfb) and on a Wayland compositor (wayland), driven by
# keyboard, read through the accessibility bus (accessibility, wayland); label "dialog".
# Screenshots of each state land in tests/screenshots of the build tree.
if(TARGET xtui-dialog)
  foreach(script window accessibility wayland)
  add_test(NAME e2e_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}.sh)
  set_tests_properties(e2e_${script} PROPERTIES
    TIMEOUT ${xtui_window_timeout}
    SKIP_RETURN_CODE 77
    LABELS "e2e;dialog"
    ENVIRONMENT "XTUI_TEST_TIME_FACTOR=${XTUI_TEST_TIME_FACTOR};XTUI_AGENT=$<TARGET_FILE:xtui-agent>;XTUI=$<TARGET_FILE:xtui-cli>;XTUI_SEND=$<TARGET_FILE:e2e_send_request>;XTUI_DIALOG=$<TARGET_FILE:xtui-dialog>;XTUI_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/tests/screenshots;XTUI_LOCALEDIR=${XTUI_BUILD_LOCALE_DIR}")
  endforeach()
endif()

# Every message of the template has a translation in each language's catalogue.
file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS xtui_test_languages REGEX "^[^#]")
find_program(XTUI_MSGCMP msgcmp REQUIRED)
foreach(language ${xtui_test_languages})
  add_test(NAME translation_${language}_complete
           COMMAND ${XTUI_MSGCMP} ${PROJECT_SOURCE_DIR}/po/${language}.po ${XTUI_POT})
endforeach()
