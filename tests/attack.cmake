# SPDX-License-Identifier: MIT
# Attacks on the agent in bounded form, against the real xtui-agent over real sockets: hostile
# files, floods, held and half-sent frames, processes that change under their connection. Label
# "attack"; each script measures its figure and holds it to a generous bound.
add_executable(attack_client ${CMAKE_CURRENT_SOURCE_DIR}/attack/AttackClient.cpp)
target_link_libraries(attack_client PRIVATE zel xtuicodec xtuiprotocol zeljson)

add_executable(attack_many_threads ${CMAKE_CURRENT_SOURCE_DIR}/attack/ManyThreads.cpp)
target_link_libraries(attack_many_threads PRIVATE xtui zel zeljson Threads::Threads)

add_executable(attack_share ${CMAKE_CURRENT_SOURCE_DIR}/attack/ShareAttack.cpp)
target_link_libraries(attack_share PRIVATE zel xtuicodec xtuiprotocol zeljson)

math(EXPR xtui_attack_timeout "120 * ${XTUI_TEST_TIME_FACTOR}")
foreach(script log_path remember_race orphan_dialog log_flood notice_flood held_connections out_of_descriptors unread_replies many_threads identity planted_directory fair_share remembered_file question_turns notice_places client_capacity)
  add_test(NAME attack_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/attack/${script}.sh)
  set_tests_properties(attack_${script} PROPERTIES
    TIMEOUT ${xtui_attack_timeout}
    LABELS attack
    SKIP_RETURN_CODE 77
    ENVIRONMENT "XTUI_TEST_TIME_FACTOR=${XTUI_TEST_TIME_FACTOR};XTUI_AGENT=$<TARGET_FILE:xtui-agent>;XTUI=$<TARGET_FILE:xtui-cli>;XTUI_SEND=$<TARGET_FILE:e2e_send_request>;XTUI_ATTACK=$<TARGET_FILE:attack_client>;XTUI_SHARE=$<TARGET_FILE:attack_share>;XTUI_NOTIFICATION_SERVER=$<TARGET_FILE:e2e_notification_server>;XTUI_MANY_THREADS=$<TARGET_FILE:attack_many_threads>")
endforeach()
