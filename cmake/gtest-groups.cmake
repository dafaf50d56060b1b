# The tests of a GoogleTest program, as ctest runs them. A sanitizer test program spends a third of
# a CPU-second or more just starting and ending (shadow memory, registering every global, the leak
# scan at exit), more than most tests take, and ctest would start one process per test. So the
# tests known to be slow (cmake/test-costs.txt) keep a ctest test of their own, named Suite.Test,
# which ctest spreads over the jobs longest first; the other tests of a suite run together in one
# process, as the ctest test program:Suite.* (or Suite.Test when the suite has only one). The list is
# taken from the program when ctest starts and the program is newer than it (as
# gtest_discover_tests(... DISCOVERY_MODE PRE_TEST) does).
function(tarnic_gtests target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(include_file ${dir}/${target}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(TARNIC_TEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(TARNIC_TEST_NAME [==[${target}]==])
set(TARNIC_TEST_DIR [==[${dir}]==])
set(TARNIC_TEST_LIST [==[${dir}/${target}_tests.cmake]==])
set(TARNIC_TEST_CONFIG [==[${include_file}]==])
set(TARNIC_TEST_SLOW [==[${PROJECT_SOURCE_DIR}/cmake/test-costs.txt]==])
set(TARNIC_TEST_ENV [==[LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest-groups-list.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
