# Joins the interface header kestle.h from the helpers file and the records header it names:
# the line that includes kestle_abi.h gives way to that file's text. Writes the header to
# OUTPUT_H and its text as the C++ function castforge::codegen::kestle_text() to OUTPUT_CPP.
file(READ ${HELPERS} helpers)
file(READ ${ABI} abi)
set(line "#include \"castforge/abi/src/kestle_abi.h\"\n")
string(FIND "${helpers}" "${line}" at)
if(at LESS 0)
  message(FATAL_ERROR "${HELPERS} does not include kestle_abi.h")
endif()
string(REPLACE "${line}" "${abi}" text "${helpers}")
file(WRITE ${OUTPUT_H} "${text}")
file(WRITE ${OUTPUT_CPP}
  "// Written at build time from ${HELPERS} and ${ABI}.\n"
  "#include \"castforge/src/codegen/kestle_text.hpp\"\n\n"
  "namespace castforge::codegen {\n\n"
  "std::string_view kestle_text() {\n"
  "  return R\"kestle_text(${text})kestle_text\";\n"
  "}\n\n"
  "}  // namespace castforge::codegen\n")
