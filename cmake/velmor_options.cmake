# Compiler settings shared by every target of the tree.
add_library(velmor_options INTERFACE)
target_compile_options(velmor_options INTERFACE
  -Wall -Wextra -Wpedantic
  # C++ only: the C of the guest kernels mirrors guest code, where -Wconversion also means
  # sign changes.
  "$<$<COMPILE_LANGUAGE:CXX>:-Wconversion;-Wshadow;-Wold-style-cast>"
  # clang's -Wconversion also covers sign changes, which gcc's leaves out for C++.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>
  # Bit-exact floating point: never fuse or reassociate.
  -ffp-contract=off -fno-fast-math)
# GCC collects its garbage once a unit holds 1 GiB and then after each tripling, not from
# 128 MiB on: the heaviest test units compile a fifth faster (the whole test tree a tenth) for
# up to a third more memory.
target_compile_options(velmor_options INTERFACE
  "$<$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<COMPILE_LANG_AND_ID:C,GNU>>:--param=ggc-min-expand=200;--param=ggc-min-heapsize=1048576>")
if(VELMOR_WERROR)
  target_compile_options(velmor_options INTERFACE -Werror)
endif()
if(VELMOR_SANITIZE AND VELMOR_TSAN)
  message(FATAL_ERROR "VELMOR_SANITIZE and VELMOR_TSAN cannot be combined")
endif()
if(VELMOR_SANITIZE)
  # The tests' own files (a target with VELMOR_TEST_CODE set) are compiled without
  # UndefinedBehaviorSanitizer: its checks of their assertions were a third of a test unit's
  # compile. The code they test keeps them, in its libraries and in the program the tests start.
  target_compile_options(velmor_options INTERFACE
    "-fsanitize=address$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELMOR_TEST_CODE>>>:,undefined>"
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velmor_options INTERFACE -fsanitize=address,undefined)
  # Executables of this tree are linked at a fixed address: as position-independent ones, the
  # larger test executables spent most of a short test's start applying a million relocations.
  target_link_options(velmor_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
# ThreadSanitizer for the tests that use threads and atomics (scripts/tsan.sh).
if(VELMOR_TSAN)
  target_compile_options(velmor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmor_options INTERFACE -fsanitize=thread)
endif()
# Line tables are all that the sanitizers' reports use; full debug information would double what
# the compiler writes and the linker reads. -Og compiles the sanitizer trees two fifths faster
# than -O1 (nearly as fast as -O0) and runs the tests about a tenth slower; the sanitizers check
# the same at any level. In the AddressSanitizer tree a target with VELMOR_HOT set is compiled
# with -O2: the GPU's pixel loops, where the program's software-drawn runs under test spend most
# of their time (a fifth less of it at -O2).
if(VELMOR_SANITIZE)
  target_compile_options(velmor_options INTERFACE
    "$<$<CONFIG:RelWithDebInfo>:-g1;$<IF:$<BOOL:$<TARGET_PROPERTY:VELMOR_HOT>>,-O2,-Og>>")
elseif(VELMOR_TSAN)
  target_compile_options(velmor_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1 -Og>)
endif()
# lld links the large sanitized test executables in a third of GNU ld's time (it merges the
# debug strings of a few hundred objects far faster); GNU ld stays where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMOR_LLD)
if(VELMOR_LLD)
  target_link_options(velmor_options INTERFACE -fuse-ld=lld)
endif()
# Every header is included by its path from the root: "velmor-fs/src/ncch.hpp".
target_include_directories(velmor_options INTERFACE ${PROJECT_SOURCE_DIR})
