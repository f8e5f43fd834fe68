/*
 * Looks each uniform up by name on every call and writes it if found. A name that is no active
 * uniform gives location -1, and glUniform writes to the bound program, so `program` must be in
 * use first.
 */
#include "velmor-present/src/gl/gl_uniforms.hpp"

#include <epoxy/gl.h>

namespace velmor::present::gl {

void set_int(std::uint32_t program, const char* name, std::int32_t value) {
  const GLint at = glGetUniformLocation(program, name);
  if (at >= 0) glUniform1i(at, value);
}

void set_float(std::uint32_t program, const char* name, float value) {
  const GLint at = glGetUniformLocation(program, name);
  if (at >= 0) glUniform1f(at, value);
}

void set_vec4(std::uint32_t program, const char* name, const std::array<float, 4>& value) {
  const GLint at = glGetUniformLocation(program, name);
  if (at >= 0) glUniform4f(at, value[0], value[1], value[2], value[3]);
}

}  // namespace velmor::present::gl
