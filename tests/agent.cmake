# SPDX-License-Identifier: MIT
# The agent's parts in process, linked from the xtuiagent library: case tables for what needs no
# process of its own (a notice's words, merging notifications, the remembered-answers file, the
# rate limits, the terminal prompt's keys, the dialog exchange, the choice of a way to ask).
set(agent_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/agent)

add_library(xtui_agent_test_parts STATIC ${agent_test_dir}/AgentTestParts.cpp)
target_link_libraries(xtui_agent_test_parts PUBLIC xtuiagent GTest::gtest)
target_include_directories(xtui_agent_test_parts PUBLIC ${agent_test_dir})

xtui_add_test(agent_notice_merge_test SOURCES ${agent_test_dir}/NoticeMergeTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_notice_text_test SOURCES ${agent_test_dir}/NoticeTextTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_line_rate_limit_test SOURCES ${agent_test_dir}/LineRateLimitTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_dialog_exchange_test SOURCES ${agent_test_dir}/DialogExchangeTest.cpp
  LIBS xtuiquestion)
xtui_add_test(agent_remembered_answers_test SOURCES ${agent_test_dir}/RememberedAnswersTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_terminal_prompt_test SOURCES ${agent_test_dir}/TerminalPromptTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_prompt_chain_test SOURCES ${agent_test_dir}/PromptChainTest.cpp
  LIBS xtui_agent_test_parts)
# The real dialog, for the case of a display whose socket is stale.
if(TARGET xtui-dialog)
  set_property(TEST agent_prompt_chain_test APPEND PROPERTY
    ENVIRONMENT "XTUI_TEST_DIALOG=$<TARGET_FILE:xtui-dialog>")
endif()
xtui_add_test(agent_asker_name_test SOURCES ${agent_test_dir}/AskerNameTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_options_test SOURCES ${agent_test_dir}/AgentOptionsTest.cpp
  LIBS xtui_agent_test_parts)
xtui_add_test(agent_question_queue_test SOURCES ${agent_test_dir}/QuestionQueueTest.cpp
  LIBS xtui_agent_test_parts)
# White-box: the service's reply path, with its Question and AgentService headers.
xtui_add_test(agent_remembered_identity_test SOURCES ${agent_test_dir}/RememberedIdentityTest.cpp
  LIBS xtui_agent_test_parts xtuiprotocol xtuicodec)
xtui_add_test(agent_message_test SOURCES ${agent_test_dir}/AgentMessageTest.cpp
  LIBS xtui_agent_test_parts xtuicodec)
