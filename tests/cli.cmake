# SPDX-License-Identifier: MIT
# xtui's own agent exchange against the recording test agent (tests/client): the library's frames,
# and the library's reading of a reply.
xtui_add_test(cli_wire_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli/CliWireTest.cpp
  LIBS xtuiexchange xtui_agent_test_support)
