# SPDX-License-Identifier: MIT
# The value model of libzel: equality and hashing, reference counting, each kind's operations.
set(value_model_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/value_model)

xtui_add_test(value_model_test
  SOURCES ${value_model_test_dir}/EqualityTest.cpp
          ${value_model_test_dir}/ReferenceCountTest.cpp
          ${value_model_test_dir}/StringTest.cpp
          ${value_model_test_dir}/NumberTest.cpp
          ${value_model_test_dir}/DataTest.cpp
          ${value_model_test_dir}/CharacterSetTest.cpp
          ${value_model_test_dir}/ContainerTest.cpp
          ${value_model_test_dir}/URLTest.cpp
          ${value_model_test_dir}/UUIDTest.cpp
          ${value_model_test_dir}/LogTest.cpp
          ${value_model_test_dir}/URLRecogniserTest.cpp
          ${PROJECT_SOURCE_DIR}/platform/values/ZelURLRecogniser.cpp
  LIBS zel PkgConfig::URIPARSER)
target_include_directories(value_model_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/values)

# Shared immutable objects, counts changed from many threads, and the lookup-and-add pattern of
# the string uniquer on a mutable set.
xtui_add_test(value_model_concurrency_test
  SOURCES ${value_model_test_dir}/ConcurrencyTest.cpp
  LIBS zel LABELS concurrency)
