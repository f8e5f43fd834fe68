// The SPIR-V validator for the modules translated vertex shaders become: every check, for
// Vulkan 1.0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::shader::glsl {

// Nothing when the words are a valid module; else the validator's messages, one a line, as
// "{source}: word {index}: {message}". Safe on several threads at once.
[[nodiscard]] base::Status<std::string> validate_spirv(std::span<const std::uint32_t> words,
                                                       std::string_view source);

}  // namespace velmor::gpu::shader::glsl
