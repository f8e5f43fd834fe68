// The renderer's own compute passes: a shader module, a push-descriptor set layout, a pipeline
// layout with one push-constant range and the compute pipeline, made together or not at all.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

struct ComputePass {
  VkShaderModule module = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The passes a renderer makes on first use and keeps until it is dropped.
struct BuiltInPasses {
  std::optional<ComputePass> capture;
  std::optional<ComputePass> capture_for_cpu;
  std::optional<ComputePass> convert;
  std::optional<ComputePass> depth_convert;
};

// Entry "main" of the SPIR-V, binding i of set 0 of the i-th type, `push_size` bytes of push
// constants, the pipeline made through `cache`. On a failure nothing made is kept.
[[nodiscard]] HardwareResult<ComputePass> create_compute_pass(
    const RendererDevice& device, VkPipelineCache cache, std::span<const std::uint8_t> spirv,
    std::span<const VkDescriptorType> bindings, std::uint32_t push_size);
// Destroys what the pass holds; the record is left empty.
void destroy_compute_pass(const RendererDevice& device, ComputePass& pass);
void destroy_passes(const RendererDevice& device, BuiltInPasses& passes);

// One pushed descriptor: an image view in layout GENERAL, or a range of a buffer.
struct PassBinding {
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  VkImageView view = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint64_t offset = 0;
  std::uint64_t range = 0;
};

// Binds the pass, pushes its descriptors (binding i from bindings[i]) and constants, and
// dispatches groups_x x groups_y x 1 work groups.
void record_compute_pass(const RendererDevice& device, PFN_vkCmdPushDescriptorSetKHR push,
                         VkCommandBuffer command_buffer, const ComputePass& pass,
                         std::span<const PassBinding> bindings,
                         std::span<const std::uint32_t> constants, std::uint32_t groups_x,
                         std::uint32_t groups_y);

// Work groups of 8 covering `n` invocations.
[[nodiscard]] constexpr std::uint32_t groups_of_8(std::uint32_t n) {
  return n / 8 + (n % 8 != 0 ? 1 : 0);
}

}  // namespace velmor::vulkan::renderer
