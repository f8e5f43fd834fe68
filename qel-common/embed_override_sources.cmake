# Writes the override sources NAMES ("|" between them) of SOURCE_DIR into OUTPUT as the table
# qel::builtin_override_sources: each file's name and its text, every line ending in CR LF.
string(REPLACE "|" ";" names "${NAMES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ ${SOURCE_DIR}/${name} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUTPUT}.crlf "${text}")
  file(READ ${OUTPUT}.crlf hex HEX)
  file(REMOVE ${OUTPUT}.crlf)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char qel_override_source_${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "      {\"${name}\", {reinterpret_cast<const char*>(qel_override_source_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}
  "// Written at build time from the override sources in ${SOURCE_DIR}.\n"
  "#include \"qel-common/src/override_sources/override_sources.hpp\"\n\n"
  "namespace qel {\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
  "std::span<const BuiltinSource> builtin_override_sources() {\n"
  "  static const BuiltinSource sources[] = {\n${entries}  };\n"
  "  return sources;\n}\n\n}  // namespace qel\n")
