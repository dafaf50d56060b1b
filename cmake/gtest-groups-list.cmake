# Run by ctest (see gtest-groups.cmake): writes the ctest tests of one GoogleTest program into
# TARNIC_TEST_LIST when the program, the list of slow tests or the settings are newer, then
# includes it.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${TARNIC_TEST_PROGRAM}")
  add_test(${TARNIC_TEST_NAME}_NOT_BUILT ${TARNIC_TEST_NAME}_NOT_BUILT)
  return()
endif()

set(_fresh TRUE)
foreach(_source "${TARNIC_TEST_PROGRAM}" "${TARNIC_TEST_SLOW}" "${TARNIC_TEST_CONFIG}"
                "${CMAKE_CURRENT_LIST_FILE}")
  if(NOT EXISTS "${TARNIC_TEST_LIST}" OR NOT "${TARNIC_TEST_LIST}" IS_NEWER_THAN "${_source}")
    set(_fresh FALSE)
  endif()
endforeach()

if(NOT _fresh)
  execute_process(COMMAND "${TARNIC_TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${TARNIC_TEST_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE _listing RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${TARNIC_TEST_PROGRAM} --gtest_list_tests failed (${_status}):\n${_listing}")
  endif()

  set(_slow "")
  file(STRINGS "${TARNIC_TEST_SLOW}" _cost_lines)
  foreach(_line IN LISTS _cost_lines)
    string(REGEX REPLACE " .*" "" _name "${_line}")
    list(APPEND _slow "${_name}")
  endforeach()

  # Test names are plain identifiers (with / in parameterised ones), so a line is a list item.
  string(REPLACE "\n" ";" _lines "${_listing}")
  set(_suites "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE " *#.*" "" _line "${_line}")
    if(_line MATCHES "^([^ ].*)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
      list(APPEND _suites "${_suite}")
      set(_tests_${_suite} "")
    elseif(_line MATCHES "^  ([^ ]+)$")
      list(APPEND _tests_${_suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(_props "WORKING_DIRECTORY [==[${TARNIC_TEST_DIR}]==] ENVIRONMENT [==[${TARNIC_TEST_ENV}]==]")
  set(_out "")
  foreach(_suite IN LISTS _suites)
    set(_grouped "")
    set(_alone "")
    foreach(_test IN LISTS _tests_${_suite})
      set(_name "${_suite}.${_test}")
      if(_suite MATCHES "^DISABLED_" OR _test MATCHES "^DISABLED_")
        # Listed so that ctest reports them as disabled; GoogleTest skips them in a group too.
        string(APPEND _out "add_test([==[${_name}]==] [==[${TARNIC_TEST_PROGRAM}]==] "
          "--gtest_filter=${_name})\nset_tests_properties([==[${_name}]==] PROPERTIES "
          "DISABLED TRUE ${_props})\n")
      elseif(_name IN_LIST _slow)
        list(APPEND _alone "${_name}")
      else()
        list(APPEND _grouped "${_name}")
      endif()
    endforeach()
    foreach(_name IN LISTS _alone)
      string(APPEND _out "add_test([==[${_name}]==] [==[${TARNIC_TEST_PROGRAM}]==] "
        "--gtest_filter=${_name})\nset_tests_properties([==[${_name}]==] PROPERTIES "
        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${_props})\n")
    endforeach()
    list(LENGTH _grouped _count)
    if(_count EQUAL 1)
      set(_name "${_grouped}")
      set(_filter "${_grouped}")
    elseif(_count GREATER 1)
      # Named after the program too: suites of the same name live in several programs.
      set(_name "${TARNIC_TEST_NAME}:${_suite}.*")
      set(_filter "${_suite}.*")
      if(_alone)
        list(JOIN _alone ":" _minus)
        string(APPEND _filter "-${_minus}")
      endif()
    endif()
    if(_count GREATER 0)
      # No skip pattern for a group: ctest would take a group whose every test failed for
      # skipped (the pattern wins over the exit status), so a group of skipped tests passes.
      string(APPEND _out "add_test([==[${_name}]==] [==[${TARNIC_TEST_PROGRAM}]==] "
        "[==[--gtest_filter=${_filter}]==])\nset_tests_properties([==[${_name}]==] PROPERTIES "
        "${_props})\n")
    endif()
  endforeach()
  file(WRITE "${TARNIC_TEST_LIST}" "${_out}")
endif()
include("${TARNIC_TEST_LIST}")
