# One static library per component folder: every .cpp beside its header is a source, every
# *_test.cpp goes into the component's GoogleTest binary, and the sources under testing/ (fakes and
# helpers for the tests and benchmarks of this and later components) make the library
# <name>_testing. Globbing
# keeps the folder the single place that says what belongs to a component.
function(tarnic_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$")
  set(testing_sources ${lib_sources})
  list(FILTER lib_sources EXCLUDE REGEX "/testing/")
  list(FILTER testing_sources INCLUDE REGEX "/testing/")
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARNIC_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if((TARNIC_TESTS OR TARNIC_BENCH) AND testing_sources)
    add_library(${name}_testing STATIC ${testing_sources})
    target_compile_options(${name}_testing PRIVATE ${TARNIC_WARNINGS})
    target_compile_definitions(${name}_testing PRIVATE
      TARNIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNIC_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_link_libraries(${name}_testing PUBLIC ${name} ${ARG_TEST_DEPS} GTest::gtest
      GTest::gmock)
  endif()
  if(TARNIC_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    # A few test files per compile: each on its own spends most of its time on the same GoogleTest
    # and library code, instantiated and instrumented again in every file.
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
    target_compile_options(${name}_tests PRIVATE ${TARNIC_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest_main
      GTest::gmock)
    if(TARGET ${name}_testing)
      target_link_libraries(${name}_tests PRIVATE ${name}_testing)
    endif()
    target_compile_definitions(${name}_tests PRIVATE
      TARNIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNIC_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tarnic_gtests(${name}_tests)
  endif()
endfunction()
