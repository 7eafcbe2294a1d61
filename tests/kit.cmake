# SPDX-License-Identifier: MIT
# The conformance kit in both directions: against our own agent and library (xtui and a small C
# client), and against a broken test agent and a broken test client that must fail exactly the
# cases they break.
set(kit_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/kit)

add_executable(kit_broken_agent ${kit_test_dir}/BrokenAgent.cpp)
target_link_libraries(kit_broken_agent PRIVATE xtuiprotocol xtuicodec zel)
add_executable(kit_broken_client ${kit_test_dir}/BrokenClient.cpp)
target_link_libraries(kit_broken_client PRIVATE xtuiprotocol xtuicodec zel)
add_executable(kit_small_client ${kit_test_dir}/small_client.c)
target_link_libraries(kit_small_client PRIVATE xtui zel)

# One executable, one ctest entry per group of cases, so that their waits overlap under ctest -j.
add_executable(kit_test ${kit_test_dir}/KitTest.cpp)
target_link_libraries(kit_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads zeljson
                      xtuicodec zel)
foreach(group AgentKitPassesOurAgent AgentKitFailsExactlyWhatTheBrokenAgentBreaks
        ClientKitPassesOurLibraryThroughEveryReplyShape ClientKitCountsAWaitForAReplyThatNeverComes
        ClientKitFailsExactlyWhatTheBrokenClientBreaks)
  add_test(NAME kit_test.${group} COMMAND kit_test --gtest_filter=KitTest.${group})
  set_tests_properties(kit_test.${group} PROPERTIES TIMEOUT 600)
endforeach()
target_compile_definitions(kit_test PRIVATE
  XTUI_CHECK="$<TARGET_FILE:xtui-check>"
  XTUI_AGENT="$<TARGET_FILE:xtui-agent>"
  XTUI_CLI="$<TARGET_FILE:xtui-cli>"
  KIT_BROKEN_AGENT="$<TARGET_FILE:kit_broken_agent>"
  KIT_BROKEN_CLIENT="$<TARGET_FILE:kit_broken_client>"
  KIT_SMALL_CLIENT="$<TARGET_FILE:kit_small_client>"
  XTUI_TEST_TIME_FACTOR=${XTUI_TEST_TIME_FACTOR})
add_dependencies(kit_test xtui-check xtui-agent xtui-cli kit_broken_agent kit_broken_client
                 kit_small_client)
