// Compiling and linking GL programs.
#include "velmor-present/src/gl/gl_program.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <vector>

namespace velmor::present::gl {
namespace {

// The reported length includes the terminator and is 0 when there is no log. Keeping at least one
// zeroed byte makes that case an empty string rather than a read from an empty vector.
std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)));
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  return log.data();
}

// Same handling as shader_log, for messages of the link step.
std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)));
  glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
  return log.data();
}

}  // namespace

// Compiles the vertex stage, then the fragment stage, and links them; the first failing step
// returns its error, with the driver's log for compiling and linking. On success the caller owns
// the program and must delete it.
base::Result<std::uint32_t, std::string> gl_build_program(std::string_view vertex,
                                                          std::string_view fragment) {
  const GLuint program = glCreateProgram();
  if (program == 0) return std::unexpected(std::string("Unable to create Program object"));
  std::vector<GLuint> shaders;
  // A failed build leaves its objects to the context, which goes with the failed set-up.
  for (const auto& [stage, text] :
       {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(static_cast<GLenum>(stage));
    if (shader == 0) return std::unexpected(std::string("Unable to create Shader object"));
    const char* source = text.data();
    const auto length = static_cast<GLint>(text.size());
    // The length is passed explicitly because a string_view need not end in a zero byte.
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != 1) {
      return std::unexpected(fmt::format("shader failed to compile: {}", shader_log(shader)));
    }
    glAttachShader(program, shader);
    shaders.push_back(shader);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != 1) {
    return std::unexpected(fmt::format("program failed to link: {}", program_log(program)));
  }
  // The linked program keeps its own code, so the shaders can go. A shader still attached would
  // only be marked for deletion and live as long as the program, hence the detach first.
  for (const GLuint shader : shaders) {
    glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  return program;
}

}  // namespace velmor::present::gl
