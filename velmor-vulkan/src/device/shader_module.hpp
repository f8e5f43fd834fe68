// Shader modules from SPIR-V bytes, for the renderer, its passes and the presenters; each caller
// words a failure in its own terms.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::vulkan::device {

struct ShaderModuleFailure {
  bool not_whole_words = false;  // the length is not a multiple of 4; nothing was asked of Vulkan
  VkResult result = VK_SUCCESS;
};

// The bytes are copied into 4-byte-aligned words first, wherever they sit.
[[nodiscard]] base::Result<VkShaderModule, ShaderModuleFailure> create_shader_module(
    const DeviceFunctions10& functions, VkDevice device, std::span<const std::uint8_t> spirv);

}  // namespace velmor::vulkan::device
