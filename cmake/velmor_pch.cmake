# velmor_precompile(<target> <units> [TESTS]): with VELMOR_UNITY, the standard library, fmt and
# (for TESTS) GoogleTest parsed once per target into a precompiled header that each of its C++
# units takes first, rather than once per unit. Only for targets of VELMOR_PCH_MIN_UNITS units or
# more: making the header costs about as much as three units save. Files that compile alone
# with definitions or options of their own keep out of it (velmor_unity marks them).
set(VELMOR_PCH_MIN_UNITS 4 CACHE STRING "Units a target needs before it gets a precompiled header")
set(VELMOR_PCH_HEADERS
  <algorithm> <array> <atomic> <bit> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring>
  <expected> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional>
  <set> <span> <string> <string_view> <system_error> <thread> <unordered_map> <utility>
  <variant> <vector> <fmt/format.h>)

function(velmor_precompile target units)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  if(NOT VELMOR_UNITY)
    return()
  endif()
  set(count 0)
  foreach(unit IN LISTS units)
    if(unit MATCHES "\\.cpp$")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count LESS VELMOR_PCH_MIN_UNITS)
    return()
  endif()
  set(headers ${VELMOR_PCH_HEADERS})
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
