// Checks of a translated vertex shader by the tools a driver would trust: it compiles through
// glsl::compile to SPIR-V 1.0, the SPIR-V validator accepts it for Vulkan 1.0, and the
// reference GLSL front end (glslangValidator, as a child process) accepts the text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::testing::glsl {

// Empty when every check passes; otherwise what failed, with the tools' messages.
[[nodiscard]] std::string shader_problems(std::string_view text);

// The same for many texts, the reference front end run on several at once: one answer a text.
[[nodiscard]] std::vector<std::string> shader_problems(std::span<const std::string> texts);

}  // namespace velmor::testing::glsl
