# libFuzzer targets. They need clang and live in their own build tree:
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 \
#         -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF
#   cmake --build build/fuzz --target velmor-fuzz && (cd build/fuzz && ctest -L fuzz)
# Every target gets a short bounded run over the seed corpus that the seed writers generate;
# scripts/fuzz.sh runs them for longer. velmor-fuzz builds the targets' own files only, except
# for the one seed writer that needs a whole System: handed the test tree's program
# (-DVELMOR_FUZZ_SYSTEM_SEEDS=<test tree>/velmor-core/velmor-core-system-seeds), it builds none
# of the full core, GPU or compiler libraries.
option(VELMOR_FUZZ "Build the libFuzzer targets and their short runs (clang only)" OFF)
set(VELMOR_FUZZ_SECONDS 2 CACHE STRING "Length of each target's run in the test suite, in seconds")
# The test build's velmor-core-system-seeds, run in place of building the whole System here.
set(VELMOR_FUZZ_SYSTEM_SEEDS "" CACHE FILEPATH
  "The test build's writer of the seeds that need a whole System (empty: build it here)")

if(VELMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMOR_FUZZ needs clang as the C++ compiler")
  endif()
  # Coverage for every library the targets link; the targets add the fuzzer's main.
  target_compile_options(velmor_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velmor_options INTERFACE -fsanitize=address,undefined)
  # -O1 with line tables: what the fuzzer's reports use, compiled a quarter faster than -O2 -g.
  target_compile_options(velmor_options INTERFACE
    $<$<CONFIG:RelWithDebInfo>:-O1 -gline-tables-only>)
  enable_testing()
  add_custom_target(velmor-fuzz)
  set(VELMOR_FUZZ_CORPUS ${PROJECT_BINARY_DIR}/fuzz-corpus)
  # Reports name functions and lines only through a symbolizer; clang's own runtime looks for
  # it beside a versioned install that may not have one.
  find_program(VELMOR_SYMBOLIZER NAMES llvm-symbolizer-19 llvm-symbolizer)
  set(VELMOR_FUZZ_ENV ASAN_OPTIONS=detect_leaks=1)
  if(VELMOR_SYMBOLIZER)
    list(APPEND VELMOR_FUZZ_ENV ASAN_SYMBOLIZER_PATH=${VELMOR_SYMBOLIZER})
  endif()
endif()

# velmor_fuzz_library(<name> <sources...> DEPS ...): the files of a big component that its fuzz
# targets and seed writers use, so that the fuzz tree compiles these alone and not the whole
# component. The list is kept by hand: a file missing from it (or from what DEPS brings) shows as
# an undefined symbol when a fuzz target links, and adding the file that defines it mends that.
function(velmor_fuzz_library name)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC velmor_options ${F_DEPS})
endfunction()

# velmor_fuzz_seeds(<target> <sources...> DEPS ...): the program that writes the seed corpus,
# run as the setup step of every short run.
function(velmor_fuzz_seeds target)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${target} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${F_DEPS})
  add_dependencies(velmor-fuzz ${target})
  add_test(NAME fuzz.seeds.${target} COMMAND ${target} ${VELMOR_FUZZ_CORPUS})
  set_tests_properties(fuzz.seeds.${target} PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS fuzz)
endfunction()

# velmor_fuzz_seeds_program(<name> <program>): a seed writer that another build made, run in the
# same place as those above.
function(velmor_fuzz_seeds_program name program)
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "no seed writer ${program}: build it first, or leave it out to build ${name} here")
  endif()
  add_test(NAME fuzz.seeds.${name} COMMAND ${program} ${VELMOR_FUZZ_CORPUS})
  set_tests_properties(fuzz.seeds.${name} PROPERTIES FIXTURES_SETUP fuzz_seeds LABELS fuzz)
endfunction()

# velmor_fuzz_target(<name> <source> DEPS ...): one libFuzzer program; its seeds are in
# <corpus>/<name>, and the short run writes new inputs to <corpus>/<name>.found.
function(velmor_fuzz_target name source)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(velmor-fuzz ${name})
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ${VELMOR_FUZZ_ENV}
                   $<TARGET_FILE:${name}> -max_total_time=${VELMOR_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=3072 -print_final_stats=1
                   ${VELMOR_FUZZ_CORPUS}/${name}.found ${VELMOR_FUZZ_CORPUS}/${name})
  set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED fuzz_seeds LABELS fuzz
                       TIMEOUT 120)
endfunction()
