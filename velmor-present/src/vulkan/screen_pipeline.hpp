// The presenter's pipelines: the full-viewport triangle with one fragment program, one set
// layout and one push-constant block.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::present::vulkan {

inline constexpr std::string_view NOT_WHOLE_WORDS = "SPIR-V is not a whole number of words";

// The presenter's wording of the shared module maker's failures.
[[nodiscard]] base::Result<VkShaderModule, std::string> create_shader_module(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    std::span<const std::uint8_t> spirv);

struct ScreenPipeline {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// What a presenter pipeline is made of; everything else is fixed: one viewport and scissor, both
// dynamic, filled polygons without culling, one sample, one colour attachment in subpass 0.
struct PipelineShape {
  std::span<const std::uint8_t> vertex;
  std::span<const std::uint8_t> fragment;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPushConstantRange push{};
  // Null: no vertex buffers.
  const VkPipelineVertexInputStateCreateInfo* vertex_input = nullptr;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineColorBlendAttachmentState blend{};
  const char* layout_step = "creating the pipeline layout";
  const char* pipeline_step = "creating the pipeline";
};

[[nodiscard]] base::Result<ScreenPipeline, std::string> create_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, const PipelineShape& shape);

[[nodiscard]] base::Result<ScreenPipeline, std::string> create_screen_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, VkDescriptorSetLayout set_layout,
    std::span<const std::uint8_t> fragment, std::uint32_t push_size);

void destroy_screen_pipeline(const velmor::vulkan::device::DeviceFunctions10& functions,
                             VkDevice device, ScreenPipeline& pipeline);

}  // namespace velmor::present::vulkan
