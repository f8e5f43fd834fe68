// The presenter's pipelines: the full-viewport triangle with one fragment program, one set
// layout and one push-constant block.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/device/vulkan_functions.hpp"

namespace velmor::gpu::backend::vulkan {

inline constexpr std::string_view NOT_WHOLE_WORDS = "SPIR-V is not a whole number of words";

// The presenter's wording of the shared module maker's failures.
[[nodiscard]] base::Result<VkShaderModule, std::string> create_shader_module(
    const device::DeviceFunctions10& functions, VkDevice device,
    std::span<const std::uint8_t> spirv);

struct ScreenPipeline {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

[[nodiscard]] base::Result<ScreenPipeline, std::string> create_screen_pipeline(
    const device::DeviceFunctions10& functions, VkDevice device, VkRenderPass render_pass,
    VkDescriptorSetLayout set_layout, std::span<const std::uint8_t> fragment,
    std::uint32_t push_size);

void destroy_screen_pipeline(const device::DeviceFunctions10& functions, VkDevice device,
                             ScreenPipeline& pipeline);

}  // namespace velmor::gpu::backend::vulkan
