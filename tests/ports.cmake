# SPDX-License-Identifier: MIT
# Message ports: real sockets between the test process and fixture agent and client processes.
add_executable(port_fixture ${CMAKE_CURRENT_SOURCE_DIR}/ports/port_fixture.cpp)
target_include_directories(port_fixture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(port_fixture PRIVATE zel)

foreach(area Exchange Timeout Registration Wire Concurrency Identity Limits)
  string(TOLOWER "message_port_${area}_test" port_test)
  set(port_labels ports)
  if(area STREQUAL "Concurrency")
    list(APPEND port_labels concurrency)
  endif()
  xtui_add_test(${port_test}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ports/MessagePort${area}Test.cpp
    LIBS zel
    LABELS ${port_labels})
  target_compile_definitions(${port_test} PRIVATE XTUI_PORT_FIXTURE="$<TARGET_FILE:port_fixture>")
  add_dependencies(${port_test} port_fixture)
endforeach()

# White-box: the frame assembler and its budget, in process (built in, as libzel hides them).
xtui_add_test(message_port_frame_budget_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ports/FrameAssemblerTest.cpp
          ${PROJECT_SOURCE_DIR}/platform/ports/ZelFrameAssembler.cpp
  LABELS ports)
target_include_directories(message_port_frame_budget_test
  PRIVATE ${PROJECT_SOURCE_DIR}/platform/ports)

# The acceptor thread alone: a white-box test of the port's private parts, which libzel does not
# export, so they are built into the test.
xtui_add_test(message_port_acceptor_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ports/PortAcceptorTest.cpp
          ${PROJECT_SOURCE_DIR}/platform/ports/ZelLocalPortAcceptor.cpp
          ${PROJECT_SOURCE_DIR}/platform/ports/ZelPeerIdentity.cpp
  LIBS zel
  LABELS ports concurrency)
target_include_directories(message_port_acceptor_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/ports)
target_compile_definitions(message_port_acceptor_test PRIVATE XTUI_PORT_FIXTURE="$<TARGET_FILE:port_fixture>")
