# velmor_component(<target> [DIR <dir>] [DEPS ...] [TEST_DEPS ...] [BENCH_DEPS ...]
#                  [TEST_PROPERTIES <property> <value> ...] [TEST_FIXTURES ...] [TEST_ENV ...]
#                  [TEST_UNITY_FILES <files>])
#
# One library per component from every .cpp under <dir> (default: src), its tests
# (*_test.cpp) in one GoogleTest executable, and its benchmarks (bench/*.cpp) in one
# Google Benchmark executable. With VELMOR_ONLY_TESTS set (a list of test files from the root),
# the test executable holds only the listed files, and a component with none of them has none.
# Each test suite is one CTest test (velmor_test_suites). TEST_PROPERTIES go to every one,
# TEST_FIXTURES name the CTest fixtures every one requires; TEST_ENV: VAR=value entries every one
# runs with. TEST_UNITY_FILES caps the files per unit of the test executable below
# VELMOR_UNITY_FILES, for test files so heavy that larger units only cost memory.

# velmor_unity(<out> <name> <per-unit> <files...>): with VELMOR_UNITY, units in the build folder
# that include <per-unit> of the files each, by their path from the root, so that the units of two
# clones are the same text and the compiler cache serves both. The files of one unit share what
# they compile (the standard library, fmt, GoogleTest, the component's headers) and parse it once;
# names in a file's unnamed namespace therefore must not repeat across the files of one target.
# Files with compile definitions or options of their own compile alone, and so do files marked
# SKIP_UNITY_BUILD_INCLUSION (those whose system headers define macros, as X11's do).
function(velmor_unity out name per_unit)
  set(files ${ARGN})
  if(NOT VELMOR_UNITY)
    set(${out} ${files} PARENT_SCOPE)
    return()
  endif()
  list(SORT files)
  set(units)
  set(batch)
  foreach(file IN LISTS files)
    get_source_file_property(definitions ${file} COMPILE_DEFINITIONS)
    get_source_file_property(options ${file} COMPILE_OPTIONS)
    get_source_file_property(alone ${file} SKIP_UNITY_BUILD_INCLUSION)
    if(definitions OR options OR alone)
      # Nor do they take the target's precompiled header, made without their definitions.
      set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      list(APPEND units ${file})
    else()
      list(APPEND batch ${file})
    endif()
  endforeach()
  list(LENGTH batch count)
  set(index 0)
  while(count GREATER 0)
    set(text)
    foreach(i RANGE 1 ${per_unit})
      if(NOT batch)
        break()
      endif()
      list(POP_FRONT batch file)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
    # gcc takes every file of a unit for a header, where a class with a member of a type from an
    # unnamed namespace would be a fault; in a .cpp file it is none.
    set_source_files_properties(${unit} PROPERTIES
      COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
    list(LENGTH batch count)
  endwhile()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

function(velmor_component target)
  cmake_parse_arguments(C "" "DIR;TEST_UNITY_FILES" "DEPS;TEST_DEPS;BENCH_DEPS;TEST_PROPERTIES;TEST_FIXTURES;TEST_ENV" ${ARGN})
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
  if(DEFINED VELMOR_ONLY_TESTS)
    set(listed)
    foreach(file IN LISTS tests)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
      if(relative IN_LIST VELMOR_ONLY_TESTS)
        list(APPEND listed ${file})
      endif()
    endforeach()
    set(tests ${listed})
  endif()

  # A component whose first files have not arrived yet is an interface library.
  if(sources)
    velmor_unity(sources ${target} ${VELMOR_UNITY_FILES} ${sources})
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC velmor_options ${C_DEPS})
    velmor_precompile(${target} "${sources}")
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE velmor_options ${C_DEPS})
  endif()

  if(VELMOR_TESTS AND tests)
    if(NOT C_TEST_UNITY_FILES OR C_TEST_UNITY_FILES GREATER VELMOR_UNITY_FILES)
      set(C_TEST_UNITY_FILES ${VELMOR_UNITY_FILES})
    endif()
    velmor_unity(tests ${target}-tests ${C_TEST_UNITY_FILES} ${tests})
    add_executable(${target}-tests ${tests})
    set_target_properties(${target}-tests PROPERTIES VELMOR_TEST_CODE ON)
    target_link_libraries(${target}-tests PRIVATE ${target} ${C_TEST_DEPS} GTest::gtest GTest::gtest_main)
    velmor_precompile(${target}-tests "${tests}" TESTS)
    velmor_test_suites(${target}-tests PROPERTIES ${C_TEST_PROPERTIES}
      FIXTURES ${C_TEST_FIXTURES} ENVIRONMENT ${C_TEST_ENV})
  endif()

  file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cpp)
  if(VELMOR_BENCHMARKS AND bench_sources)
    add_executable(${target}-bench ${bench_sources})
    target_link_libraries(${target}-bench PRIVATE ${target} ${C_BENCH_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
