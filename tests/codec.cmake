# SPDX-License-Identifier: MIT
# The value stream codec: format, flattening, resurrection, string uniquer, scratch buffers, the
# JSON form and the zelstream tool.
set(codec_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/codec)

xtui_add_test(codec_test
  SOURCES ${codec_test_dir}/FlattenTest.cpp ${codec_test_dir}/ResurrectTest.cpp
          ${codec_test_dir}/StackBufferTest.cpp ${codec_test_dir}/StreamBlockTest.cpp
  LIBS xtuicodec zel)
xtui_add_test(codec_hostile_input_test
  SOURCES ${codec_test_dir}/HostileInputTest.cpp
  LIBS xtuicodec zel)
xtui_add_test(codec_string_uniquer_test
  SOURCES ${codec_test_dir}/StringUniquerTest.cpp
  LIBS xtuicodec zel
  LABELS concurrency)

xtui_add_test(codec_json_test SOURCES ${codec_test_dir}/JSONTest.cpp LIBS zeljson xtuicodec zel)

xtui_add_test(codec_zelstream_tool_test
  SOURCES ${codec_test_dir}/ZelStreamToolTest.cpp
  LIBS xtuicodec zel)
target_compile_definitions(codec_zelstream_tool_test PRIVATE ZELSTREAM_PATH="$<TARGET_FILE:zelstream>")

# White-box: these drive the codec's own contexts, uniquer and scratch buffers.
foreach(test codec_test codec_hostile_input_test codec_string_uniquer_test codec_json_test
        codec_zelstream_tool_test)
  target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/codec)
endforeach()
add_dependencies(codec_zelstream_tool_test zelstream)
