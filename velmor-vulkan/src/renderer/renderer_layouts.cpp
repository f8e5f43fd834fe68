// The renderer's descriptor set layout and pipeline layout.
#include "velmor-vulkan/src/renderer/renderer_layouts.hpp"

#include <utility>

#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {

// Builds the descriptor set layout from a fixed table of types and stages, then a pipeline layout
// over it. The set layout has to be created first, because its handle is what
// create_pipeline_layout takes. Each creation returns either the new handle, which the caller then
// has to destroy, or a failure naming the step and the Vulkan result.
std::array<VkDescriptorSetLayoutBinding, SET_BINDINGS> set_layout_bindings() {
  constexpr VkDescriptorType SAMPLED = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  constexpr VkDescriptorType UNIFORM = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  constexpr VkDescriptorType STORAGE = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  constexpr VkShaderStageFlags FRAGMENT = VK_SHADER_STAGE_FRAGMENT_BIT;
  constexpr VkShaderStageFlags VERTEX = VK_SHADER_STAGE_VERTEX_BIT;
  // A row's index becomes its binding number: the storage buffer for the fragment stage at index 4
  // is binding 4. Inserting or moving a row renumbers others, and the shaders' binding numbers
  // must follow.
  constexpr std::array<std::pair<VkDescriptorType, VkShaderStageFlags>, SET_BINDINGS> kinds{{
      {SAMPLED, FRAGMENT},
      {SAMPLED, FRAGMENT},
      {SAMPLED, FRAGMENT},
      {UNIFORM, FRAGMENT},
      {STORAGE, FRAGMENT},
      {STORAGE, VERTEX},
      {STORAGE, VERTEX},
      {STORAGE, VERTEX},
      {UNIFORM, VERTEX},
  }};
  // Zeroed, so pImmutableSamplers stays null and the samplers come with the descriptors instead of
  // being fixed in the layout.
  std::array<VkDescriptorSetLayoutBinding, SET_BINDINGS> bindings{};
  for (std::uint32_t i = 0; i < SET_BINDINGS; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = kinds[i].first;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = kinds[i].second;
  }
  return bindings;
}

HardwareResult<VkDescriptorSetLayout> create_set_layout(const RendererDevice& device) {
  // Kept in a local because info.pBindings points into it until the create call returns.
  const auto bindings = set_layout_bindings();
  auto info = device::vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  // A layout with this flag cannot be used to allocate sets from a pool; descriptors are recorded
  // straight into the command buffer.
  info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (const VkResult r =
          device.v10.vkCreateDescriptorSetLayout(device.device, &info, nullptr, &layout);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create a descriptor set layout", r));
  }
  return layout;
}

HardwareResult<VkPipelineLayout> create_pipeline_layout(const RendererDevice& device,
                                                        VkDescriptorSetLayout set_layout) {
  auto info =
      device::vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = 1;
  // Points at the parameter, which is enough because Vulkan reads it only during the call.
  info.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (const VkResult r = device.v10.vkCreatePipelineLayout(device.device, &info, nullptr, &layout);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create a pipeline layout", r));
  }
  return layout;
}

}  // namespace velmor::vulkan::renderer
