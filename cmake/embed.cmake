# Writes INPUT's bytes as a C++ array NAME (with NAME_size) into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}.\n#include <cstddef>\n#include <cstdint>\n"
  "extern const std::uint8_t ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
  "const std::uint8_t ${NAME}[] = {\n${body}\n};\n"
  "const std::size_t ${NAME}_size = ${size};\n")
