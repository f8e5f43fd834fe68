# velmor_test_suites(<target> [PROPERTIES <property> <value> ...] [FIXTURES <name> ...]
#                    [ENVIRONMENT <VAR=value> ...])
#
# One CTest test for each GoogleTest suite of the executable, named after the suite and run with
# --gtest_filter=<suite>.*: one process for the suite's tests rather than one for each test, so
# the start of a large sanitized executable is paid a few hundred times, not a thousand. The
# suites are listed when CTest starts (as the executable is then), the way gtest_discover_tests'
# PRE_TEST mode does. PROPERTIES go to every suite's test, FIXTURES are the CTest fixtures each
# requires, ENVIRONMENT is the list of variables they run with. Disabled suites get no test.
# A suite split by velmor_suite_shards is <count> tests instead, <suite>.<k>of<count>, each
# with every <count>th of its tests in the listed order.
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
set(shards [==[$<TARGET_PROPERTY:${target},VELMOR_SUITE_SHARDS>]==])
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
set(split \"\")
foreach(entry IN LISTS shards)
  if(entry MATCHES \"^(.+)=([0-9]+)$\")
    list(APPEND split \"\${CMAKE_MATCH_1}\")
    set(\"count_\${CMAKE_MATCH_1}\" \"\${CMAKE_MATCH_2}\")
  endif()
endforeach()
set(part -1)
foreach(line IN LISTS lines)
  if(line MATCHES \"^DISABLED_\")
    set(part -1)
    continue()
  endif()
  if(line MATCHES \"^([^ #][^ ]*)\\\\.( |$)\")
    set(suite \"\${CMAKE_MATCH_1}\")
    list(FIND split \"\${suite}\" part)
    if(part EQUAL -1)
      add_test(\"\${suite}\" \"\${exe}\" \"--gtest_filter=\${suite}.*\")
      set_tests_properties(\"\${suite}\" PROPERTIES
        WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${properties}${environment})
    endif()
  elseif(NOT part EQUAL -1 AND line MATCHES \"^  ([^ ]+)\")
    set(test \"\${CMAKE_MATCH_1}\")
    if(NOT test MATCHES \"^DISABLED_\")
      list(APPEND \"tests_\${suite}\" \"\${suite}.\${test}\")
    endif()
  endif()
endforeach()
foreach(suite IN LISTS split)
  set(count \"\${count_\${suite}}\")
  foreach(k RANGE 1 \${count})
    set(chosen \"\")
    set(at 0)
    foreach(test IN LISTS \"tests_\${suite}\")
      math(EXPR turn \"\${at} % \${count} + 1\")
      if(turn EQUAL k)
        string(APPEND chosen \":\${test}\")
      endif()
      math(EXPR at \"\${at} + 1\")
    endforeach()
    # A part left without tests (more parts than tests) runs none.
    if(chosen STREQUAL \"\")
      set(chosen \":\${suite}.NONE_IN_THIS_PART\")
    endif()
    string(SUBSTRING \"\${chosen}\" 1 -1 chosen)
    add_test(\"\${suite}.\${k}of\${count}\" \"\${exe}\" \"--gtest_filter=\${chosen}\")
    set_tests_properties(\"\${suite}.\${k}of\${count}\" PROPERTIES
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${properties}${environment})
  endforeach()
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
  # A split suite's properties go to each of its parts.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake CONTENT "\
if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  set(suite [==[${suite}]==])
  set(names \"\${suite}\")
  set(shards [==[$<TARGET_PROPERTY:${target},VELMOR_SUITE_SHARDS>]==])
  foreach(entry IN LISTS shards)
    if(entry MATCHES \"^(.+)=([0-9]+)$\" AND CMAKE_MATCH_1 STREQUAL suite)
      set(names \"\")
      set(count \"\${CMAKE_MATCH_2}\")
      foreach(k RANGE 1 \${count})
        list(APPEND names \"\${suite}.\${k}of\${count}\")
      endforeach()
    endif()
  endforeach()
  set_tests_properties(\${names} PROPERTIES${properties})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
endfunction()

# velmor_suite_shards(<target> <suite> <count>): the suite as <count> CTest tests that run side by
# side, for a long suite whose tests do not need each other; velmor_suite_properties of the
# suite go to each part.
function(velmor_suite_shards target suite count)
  set_property(TARGET ${target} APPEND PROPERTY VELMOR_SUITE_SHARDS "${suite}=${count}")
endfunction()
