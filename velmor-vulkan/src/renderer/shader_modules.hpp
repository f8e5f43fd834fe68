// Shader modules of the renderer and its passes: SPIR-V bytes read as words, then the module.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
inline constexpr std::string_view SPIRV_NOT_WHOLE_WORDS = "input length not divisible by 4";
inline constexpr std::string_view SPIRV_NO_MAGIC = "input missing SPIR-V magic number";

// Little-endian words of whole SPIR-V, which starts with the magic number.
[[nodiscard]] HardwareResult<std::vector<std::uint32_t>> read_spirv_words(
    std::span<const std::uint8_t> bytes);

// The reader's texts, or "could not create a shader module, {}".
[[nodiscard]] HardwareResult<VkShaderModule> create_shader_module(
    const RendererDevice& device, std::span<const std::uint8_t> spirv);

}  // namespace velmor::vulkan::renderer
