# velmor_test_suites(<target> [PROPERTIES <property> <value> ...] [FIXTURES <name> ...]
#                    [ENVIRONMENT <VAR=value> ...])
#
# One CTest test for each GoogleTest suite of the executable, named after the suite and run with
# --gtest_filter=<suite>.*: one process for the suite's tests rather than one for each test, so
# the start of a large sanitized executable is paid a few hundred times, not a thousand. The
# suites are listed when CTest starts (as the executable is then), the way gtest_discover_tests'
# PRE_TEST mode does. PROPERTIES go to every suite's test, FIXTURES are the CTest fixtures each
# requires, ENVIRONMENT is the list of variables they run with. Disabled suites get no test.
function(velmor_test_suites target)
  cmake_parse_arguments(S "" "" "PROPERTIES;FIXTURES;ENVIRONMENT" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(properties "")
  foreach(item IN LISTS S_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  if(S_FIXTURES)
    string(APPEND properties " FIXTURES_REQUIRED [==[${S_FIXTURES}]==]")
  endif()
  set(environment "")
  if(S_ENVIRONMENT)
    string(APPEND environment " ENVIRONMENT [==[${S_ENVIRONMENT}]==]")
  endif()
  file(GENERATE OUTPUT ${script} CONTENT "\
set(exe [==[$<TARGET_FILE:${target}>]==])
if(NOT EXISTS \"\${exe}\")
  add_test([==[${target}_NOT_BUILT]==] \"\${exe}\")
  return()
endif()
execute_process(COMMAND \"\${exe}\" --gtest_list_tests
                WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR \"could not list the tests of \${exe}: \${listed}\")
endif()
# Parameters printed after a test's name may hold list separators and brackets.
string(REGEX REPLACE \"[][;]\" \",\" listing \"\${listing}\")
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
  if(line MATCHES \"^DISABLED_\")
    continue()
  endif()
  if(line MATCHES \"^([^ #][^ ]*)\\\\.( |$)\")
    set(suite \"\${CMAKE_MATCH_1}\")
    add_test(\"\${suite}\" \"\${exe}\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${suite}\" PROPERTIES
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${properties}${environment})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# velmor_suite_properties(<target> <suite> <property> <value> ...): properties of one suite of the
# test executable <target>, set once the suites are listed; nothing while it is not built.
# ENVIRONMENT_MODIFICATION changes a suite's environment on top of the executable's ENVIRONMENT;
# COST (seconds) starts the longest suites first on a fresh build, which has no timings yet.
function(velmor_suite_properties target suite)
  string(MAKE_C_IDENTIFIER "${target}_${suite}" name)
  set(properties "")
  foreach(item IN LISTS ARGN)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake CONTENT "\
if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  set_tests_properties([==[${suite}]==] PROPERTIES${properties})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
endfunction()
