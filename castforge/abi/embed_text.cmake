# Writes INPUT's text as the C++ function NAME returning it (a std::string_view) into OUTPUT.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT}
  "// Written at build time from ${INPUT}.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace castforge::abi {\n\n"
  "std::string_view ${NAME}() {\n"
  "  return R\"kestle_text(${text})kestle_text\";\n"
  "}\n\n"
  "}  // namespace castforge::abi\n")
