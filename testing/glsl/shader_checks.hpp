// Checks of a translated vertex shader by the tools a driver would trust: it compiles through
// glsl::compile to SPIR-V 1.0, the SPIR-V validator accepts it for Vulkan 1.0, and the
// reference GLSL front end (glslangValidator, as a child process) accepts the text.
#pragma once

#include <string>
#include <string_view>

namespace velmor::testing::glsl {

// Empty when every check passes; otherwise what failed, with the tools' messages.
[[nodiscard]] std::string shader_problems(std::string_view text);

}  // namespace velmor::testing::glsl
