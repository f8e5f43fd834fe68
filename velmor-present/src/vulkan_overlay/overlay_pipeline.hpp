// The overlay's pipeline: 20-byte vertices, a texture set and the 16-byte frame block.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/vulkan/screen_pipeline.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::present::vulkan_overlay {

// The push block of both stages: window size, the sRGB flag, 4 bytes of zero.
struct OverlayFrame {
  float width = 0.0F;
  float height = 0.0F;
  std::uint32_t srgb = 0;
  std::uint32_t zero = 0;
};
static_assert(sizeof(OverlayFrame) == 16);

using OverlayPipeline = vulkan::ScreenPipeline;

[[nodiscard]] base::Result<OverlayPipeline, std::string> create_overlay_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, VkDescriptorSetLayout set_layout);

}  // namespace velmor::present::vulkan_overlay
