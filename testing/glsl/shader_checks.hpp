// Checks of a translated vertex shader by the tools a driver would trust: it compiles through
// glsl::compile to SPIR-V 1.0, the SPIR-V validator accepts it for Vulkan 1.0, and the
// reference GLSL front end (glslangValidator, as a child process) accepts the text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::testing::glsl {

// Empty when every check passes; otherwise what failed, with the tools' messages.
[[nodiscard]] std::string shader_problems(std::string_view text);

// The same for many texts, the reference front end run on several at once: one answer a text.
[[nodiscard]] std::vector<std::string> shader_problems(std::span<const std::string> texts);

// What the reference front end's reflection of the linked text prints: members in use with
// their byte offsets, and each block with its size.
[[nodiscard]] base::Result<std::string, std::string> reflection(std::string_view text);

}  // namespace velmor::testing::glsl
