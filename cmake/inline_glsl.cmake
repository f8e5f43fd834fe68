# Writes INPUT to OUTPUT with each `#include "NAME"` replaced by the file NAME beside INPUT, for
# GLSL compilers that take no includes.
file(READ ${INPUT} text)
get_filename_component(dir ${INPUT} DIRECTORY)
string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
foreach(directive IN LISTS includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${directive}")
  file(READ ${dir}/${name} included)
  string(REPLACE "${directive}" "${included}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
