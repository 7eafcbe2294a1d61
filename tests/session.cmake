# SPDX-License-Identifier: MIT
# The agent as a login session starts it: socket activation and readiness notices, through
# systemd-socket-activate (no user manager needed).
xtui_add_test(session_socket_activation_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session/SocketActivationTest.cpp
  LIBS zel
  LABELS session)
target_compile_definitions(session_socket_activation_test PRIVATE
  XTUI_AGENT_PATH="$<TARGET_FILE:xtui-agent>" XTUI_CLI_PATH="$<TARGET_FILE:xtui-cli>")
add_dependencies(session_socket_activation_test xtui-agent xtui-cli)
