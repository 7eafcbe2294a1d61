# SPDX-License-Identifier: MIT
# The agent client: the three calls end to end against a real agent process, the constants
# through a recording port, and the installed library as C and C++ projects consume it.
set(client_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/client)

# The test agent: a child process that records what it receives and answers as told.
add_executable(xtui_test_agent ${client_test_dir}/TestAgent.cpp)
target_link_libraries(xtui_test_agent PRIVATE zel xtuiprotocol)

add_library(xtui_agent_test_support STATIC ${client_test_dir}/AgentTestSupport.cpp)
target_link_libraries(xtui_agent_test_support PUBLIC xtui xtuiprotocol zel GTest::gtest Threads::Threads)
target_include_directories(xtui_agent_test_support PUBLIC ${client_test_dir})
target_compile_definitions(xtui_agent_test_support
  PRIVATE XTUI_TEST_AGENT_PATH="$<TARGET_FILE:xtui_test_agent>")
add_dependencies(xtui_agent_test_support xtui_test_agent)

xtui_add_test(client_notice_test SOURCES ${client_test_dir}/NoticeTest.cpp
  LIBS xtui_agent_test_support)
xtui_add_test(client_auto_activation_test SOURCES ${client_test_dir}/AutoActivationTest.cpp
  LIBS xtui_agent_test_support)
xtui_add_test(client_cancellation_test SOURCES ${client_test_dir}/CancellationTest.cpp
  LIBS xtui_agent_test_support)
xtui_add_test(client_out_of_memory_test SOURCES ${client_test_dir}/OutOfMemoryTest.cpp
  LIBS xtui_agent_test_support)
xtui_add_test(client_concurrency_test SOURCES ${client_test_dir}/ConcurrencyTest.cpp
  LIBS xtui_agent_test_support LABELS concurrency)

# The builders and readers of each message, through the stream.
xtui_add_test(client_protocol_test SOURCES ${client_test_dir}/ProtocolTest.cpp
  LIBS xtuiprotocol xtuicodec zel)

# The library's own objects linked with a recording message port and application identity in
# place of the platform's, for what a real agent cannot show (timeouts, reply mode, lock order).
xtui_add_test(client_seam_test
  SOURCES ${client_test_dir}/SeamTest.cpp ${client_test_dir}/RecordingPlatform.cpp
  LIBS xtuiclient xtuiprotocol ${CMAKE_DL_LIBS})
# White-box: the recorder looks at the agent lock of the library's own channel, and the flag
# reader of the protocol is tested on its own.
target_include_directories(client_seam_test
  PRIVATE ${PROJECT_SOURCE_DIR}/client ${PROJECT_SOURCE_DIR}/protocol)

# The shipped library: its dynamic symbols, and C and C++ consumers of an installed tree.
add_test(NAME client_exports_test
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:xtui> -DNM=${CMAKE_NM}
          -DEXPORTS=${PROJECT_SOURCE_DIR}/client/XTUIExports.cmake
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/CheckExports.cmake)
add_test(NAME client_install_test
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DINSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
          -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DSANITIZE=${XTUI_SANITIZE} -DGENERATOR=${CMAKE_GENERATOR}
          -DVERSION=${PROJECT_VERSION} -DRELEASE_DATE=${XTUI_RELEASE_DATE}
          -DUNIT_DIR=${XTUI_SYSTEMD_USER_UNIT_DIR} -DPRESET_DIR=${XTUI_SYSTEMD_USER_PRESET_DIR}
          -DAUTOSTART_DIR=${XTUI_AUTOSTART_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/RunInstallTest.cmake)
set_tests_properties(client_exports_test client_install_test PROPERTIES TIMEOUT 600)
