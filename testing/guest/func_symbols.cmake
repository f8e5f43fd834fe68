# Writes the FUNC symbols of ELF (value with the Thumb bit, name) as a C++ table NAME into
# OUTPUT, from READELF -sW.
execute_process(COMMAND ${READELF} -sW ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} -sW ${ELF} failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: ([0-9a-f]+) +[0-9]+ FUNC +[A-Z]+ +[A-Z]+ +[0-9A-Z]+ (.+)$")
    string(APPEND body "    {0x${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\"},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
file(WRITE ${OUTPUT}
  "// Generated from ${ELF}.\n#include \"testing/guest/guest_programs.hpp\"\n"
  "namespace velmor::testing::guest {\n"
  "extern const FunctionSymbol ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
  "const FunctionSymbol ${NAME}[] = {\n${body}};\n"
  "const std::size_t ${NAME}_size = ${count};\n}  // namespace velmor::testing::guest\n")
