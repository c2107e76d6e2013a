# What the tests need beside the compiler: GoogleTest and Python 3 (the documentation and
# benchmark checks are Python scripts). GoogleTest is the installed one where there is one,
# else it is built here from its sources, which Debian's package googletest puts in
# /usr/src/googletest. Where either cannot be had, ANCESTRY_TESTS is OFF for this configure,
# with one warning that says how to get it: the programs build all the same.
set(ANCESTRY_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the tests where no installed GoogleTest is found")

find_package(GTest QUIET)
if(GTest_FOUND)
  set(ancestry_gtest "installed")
elseif(EXISTS ${ANCESTRY_GTEST_SOURCE_DIR}/CMakeLists.txt)
  block()
    # GoogleTest alone, built only for the tests that link it, and never installed.
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory(${ANCESTRY_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endblock()
  # Its sources are not held to this project's warnings, which are errors here.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  set(ancestry_gtest "built from ${ANCESTRY_GTEST_SOURCE_DIR}")
else()
  set(ancestry_gtest "")
endif()
find_package(Python3 QUIET COMPONENTS Interpreter)

if(ancestry_gtest STREQUAL "")
  message(WARNING "GoogleTest was not found, so the tests are not built (the programs are). "
          "To build them, install it (Debian: apt-get install libgtest-dev, or googletest, "
          "whose sources in /usr/src/googletest are built here) or give its sources with "
          "-DANCESTRY_GTEST_SOURCE_DIR=DIR; -DANCESTRY_TESTS=OFF leaves the tests out "
          "without this warning.")
  set(ANCESTRY_TESTS OFF)
elseif(NOT Python3_Interpreter_FOUND)
  message(WARNING "Python 3 was not found, so the tests are not built (the programs are). "
          "To build them, install it (Debian: apt-get install python3); "
          "-DANCESTRY_TESTS=OFF leaves the tests out without this warning.")
  set(ANCESTRY_TESTS OFF)
else()
  message(STATUS "GoogleTest for the tests: ${ancestry_gtest}")
endif()
