# Fault-injection tests: the built program under a full or closed standard output, an
# unreadable standard input, memory limits, boundary counts, a standard input left open
# and non-blocking pipes; and the library's run with each allocation failing in turn.
add_executable(faults_test ${CMAKE_CURRENT_SOURCE_DIR}/faults_test.cpp)
target_link_libraries(faults_test PRIVATE GTest::gtest_main)
target_compile_definitions(faults_test PRIVATE ANCESTRY_PATH="$<TARGET_FILE:ancestry>")
add_dependencies(faults_test ancestry)
gtest_discover_tests(faults_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# Replaces the global operator new, so it is an executable of its own.
add_executable(faults_alloc_test ${CMAKE_CURRENT_SOURCE_DIR}/faults_alloc_test.cpp)
target_link_libraries(faults_alloc_test PRIVATE ancestry_core GTest::gtest_main)
gtest_discover_tests(faults_alloc_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
