// The one descriptor set layout every draw pushes its descriptors into, and the pipeline layout
// over it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t SET_BINDINGS = 9;

// 0-2 the texture units, 3 the fragment uniforms, 4 the fragment lookup tables, 5-7 the data
// and input bytes of a draw shaded on the GPU, 8 its shading block.
[[nodiscard]] std::array<VkDescriptorSetLayoutBinding, SET_BINDINGS> set_layout_bindings();

// Flagged for push descriptors: no pool exists.
[[nodiscard]] HardwareResult<VkDescriptorSetLayout> create_set_layout(const RendererDevice& device);
// One set, no push constants.
[[nodiscard]] HardwareResult<VkPipelineLayout> create_pipeline_layout(
    const RendererDevice& device, VkDescriptorSetLayout set_layout);

}  // namespace velmor::vulkan::renderer
