# Fault-injection tests: the built program under a full or closed standard output, an
# unreadable standard input, memory limits, boundary counts, a standard input left open
# and non-blocking pipes; and the library's run with each allocation failing in turn.
add_executable(faults_test ${CMAKE_CURRENT_SOURCE_DIR}/faults_test.cpp)
target_link_libraries(faults_test PRIVATE GTest::gtest_main)
target_compile_definitions(faults_test PRIVATE ANCESTRY_PATH="$<TARGET_FILE:ancestry>")
add_dependencies(faults_test ancestry)
gtest_discover_tests(faults_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# Replaces the global operator new, so it is an executable of its own.
add_executable(faults_alloc_test ${CMAKE_CURRENT_SOURCE_DIR}/faults_alloc_test.cpp)
target_link_libraries(faults_alloc_test PRIVATE ancestry_core GTest::gtest_main)
gtest_discover_tests(faults_alloc_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The memory check against the built programs' peaks, under rlimits and in a real memory
# cgroup. Its runs take up to about 1 GiB each, so no other test runs beside it.
add_executable(memory_need_test ${CMAKE_CURRENT_SOURCE_DIR}/memory_need_test.cpp)
target_link_libraries(memory_need_test PRIVATE ancestry_core GTest::gtest_main)
target_include_directories(memory_need_test PRIVATE ${PROJECT_SOURCE_DIR}/bench)
target_compile_definitions(memory_need_test PRIVATE
  ANCESTRY_BIN="$<TARGET_FILE:ancestry>"
  ANCESTRY_DUMP_BIN="$<TARGET_FILE:ancestry-dump>"
  $<$<BOOL:${ANCESTRY_SANITIZE}>:ANCESTRY_UNDER_SANITIZER>)
add_dependencies(memory_need_test ancestry ancestry-dump)
gtest_discover_tests(memory_need_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
