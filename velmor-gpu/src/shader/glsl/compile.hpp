// Translated GLSL compiled to SPIR-V 1.0 words for a Vulkan 1.0 vertex shader module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader::glsl {

// The module's words, or why not: diagnostics naming "translated vertex shader" with the lines
// they point at, the SPIR-V writer's message, or "the GLSL compiler panicked, ...". Safe on
// several threads at once.
[[nodiscard]] base::Result<std::vector<std::uint32_t>, std::string> compile(std::string_view text);

}  // namespace velmor::gpu::shader::glsl
