# velmor_component(<target> [UNITY_TESTS] [DIR <dir>] [DEPS ...] [TEST_DEPS ...] [BENCH_DEPS ...]
#                  [TEST_PROPERTIES <property> <value> ...] [TEST_ENV ...])
#
# One library per component from every .cpp under <dir> (default: src), its tests
# (*_test.cpp) in one GoogleTest executable, and its benchmarks (bench/*.cpp) in one
# Google Benchmark executable. TEST_PROPERTIES go to every discovered test (a fixture the
# tests need, say); TEST_ENV: VAR=value entries every test of it runs with.
function(velmor_component target)
  cmake_parse_arguments(C "UNITY_TESTS" "DIR" "DEPS;TEST_DEPS;BENCH_DEPS;TEST_PROPERTIES;TEST_ENV" ${ARGN})
  if(NOT C_DIR)
    set(C_DIR src)
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${C_DIR}/*.cpp)
  # A component whose sources sit in its own folder (DIR .) keeps its benchmarks out.
  list(FILTER all_sources EXCLUDE REGEX "/bench/[^/]*\\.cpp$")
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  # A component whose first files have not arrived yet is an interface library.
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC velmor_options ${C_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE velmor_options ${C_DEPS})
  endif()

  if(VELMOR_TESTS AND tests)
    add_executable(${target}-tests ${tests})
    target_link_libraries(${target}-tests PRIVATE ${target} ${C_TEST_DEPS} GTest::gtest GTest::gtest_main)
    # Test files share most of what they compile (GoogleTest's and fmt's templates, the fixtures):
    # a few files per unit compile it once, and one precompiled header parses it once. Helpers
    # in a test file's unnamed namespace therefore need names no other test file of the
    # component uses.
    # Unity batches only for components that opt in (UNITY_TESTS): their test files keep
    # distinct names in their unnamed namespaces.
    if(VELMOR_UNITY_TESTS AND C_UNITY_TESTS)
      set_target_properties(${target}-tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
    endif()
    if(VELMOR_UNITY_TESTS)
      target_precompile_headers(${target}-tests PRIVATE <gtest/gtest.h> <fmt/format.h>)
    endif()
    if(C_TEST_PROPERTIES)
      gtest_discover_tests(${target}-tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES ${C_TEST_PROPERTIES})
    else()
      gtest_discover_tests(${target}-tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endif()
    if(C_TEST_ENV)
      # Set after discovery: the discovered tests' PROPERTIES split a list into arguments.
      set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${target}-tests_env.cmake)
      file(WRITE ${env_script}
        "foreach(name IN LISTS ${target}-tests_TESTS)\n"
        "  set_tests_properties(\"\${name}\" PROPERTIES ENVIRONMENT \"${C_TEST_ENV}\")\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
    endif()
  endif()

  file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cpp)
  if(VELMOR_BENCHMARKS AND bench_sources)
    add_executable(${target}-bench ${bench_sources})
    target_link_libraries(${target}-bench PRIVATE ${target} ${C_BENCH_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
