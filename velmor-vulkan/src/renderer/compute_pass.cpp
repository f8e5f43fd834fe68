// Making, recording and destroying the renderer's compute passes.
#include "velmor-vulkan/src/renderer/compute_pass.hpp"

#include <string>
#include <vector>

#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/shader_modules.hpp"

namespace velmor::vulkan::renderer {

// Builds a compute pass out of Vulkan objects, records its use into a command buffer and takes it
// down again. The order of the steps is fixed by what they need: the pipeline layout takes the set
// layout, and the pipeline takes the module and the pipeline layout. A null handle in the pass
// record means "not made", so one destroy function serves both a finished pass and one that
// stopped halfway. Descriptors are pushed while recording, so no pool or set has to be kept alive,
// but the bindings given then must match the types given at creation.
HardwareResult<ComputePass> create_compute_pass(const RendererDevice& device, VkPipelineCache cache,
                                                std::span<const std::uint8_t> spirv,
                                                std::span<const VkDescriptorType> bindings,
                                                std::uint32_t push_size) {
  const auto& f = device.v10;
  ComputePass pass;
  // Whatever was made goes again when a later step fails.
  const auto failed = [&](std::string error) -> HardwareResult<ComputePass> {
    destroy_compute_pass(device, pass);
    return std::unexpected(std::move(error));
  };
  // Nothing has been made before this step, so its error can leave without going through `failed`.
  VELMOR_TRY(pass.module, create_shader_module(device, spirv));

  std::vector<VkDescriptorSetLayoutBinding> layout_bindings(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    layout_bindings[i].binding = static_cast<std::uint32_t>(i);
    layout_bindings[i].descriptorType = bindings[i];
    layout_bindings[i].descriptorCount = 1;
    layout_bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  auto set_info = device::vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  // vkCmdPushDescriptorSetKHR needs a set layout made with this flag; sets of such a layout cannot
  // be allocated from a pool.
  set_info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set_info.bindingCount = static_cast<std::uint32_t>(layout_bindings.size());
  set_info.pBindings = layout_bindings.data();
  if (const VkResult r =
          f.vkCreateDescriptorSetLayout(device.device, &set_info, nullptr, &pass.set_layout);
      r != VK_SUCCESS) {
    // Vulkan does not promise what a failed call leaves in its output, so the handle is nulled
    // before `failed` destroys every handle that is not null.
    pass.set_layout = VK_NULL_HANDLE;
    return failed(device::vk_failure("create a descriptor set layout", r));
  }

  // The constants recorded later must fit in this range: a push_size of 8 has room for two 32-bit
  // words.
  const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_size};
  auto layout_info =
      device::vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &pass.set_layout;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &range;
  if (const VkResult r =
          f.vkCreatePipelineLayout(device.device, &layout_info, nullptr, &pass.layout);
      r != VK_SUCCESS) {
    pass.layout = VK_NULL_HANDLE;
    return failed(device::vk_failure("create a pipeline layout", r));
  }

  auto info = device::vk_struct<VkComputePipelineCreateInfo>(
      VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = device::vk_struct<VkPipelineShaderStageCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = pass.module;
  info.stage.pName = "main";
  info.layout = pass.layout;
  if (const VkResult r =
          f.vkCreateComputePipelines(device.device, cache, 1, &info, nullptr, &pass.pipeline);
      r != VK_SUCCESS) {
    pass.pipeline = VK_NULL_HANDLE;
    return failed(device::vk_failure("create a pipeline", r));
  }
  return pass;
}

void destroy_compute_pass(const RendererDevice& device, ComputePass& pass) {
  const auto& f = device.v10;
  // Nothing here waits for the GPU, so work that uses the pipeline must have completed before this
  // call.
  if (pass.pipeline != VK_NULL_HANDLE) f.vkDestroyPipeline(device.device, pass.pipeline, nullptr);
  if (pass.layout != VK_NULL_HANDLE) f.vkDestroyPipelineLayout(device.device, pass.layout, nullptr);
  if (pass.set_layout != VK_NULL_HANDLE) {
    f.vkDestroyDescriptorSetLayout(device.device, pass.set_layout, nullptr);
  }
  if (pass.module != VK_NULL_HANDLE) f.vkDestroyShaderModule(device.device, pass.module, nullptr);
  // With all handles null again, a second call on the same pass does nothing.
  pass = ComputePass{};
}

void destroy_passes(const RendererDevice& device, BuiltInPasses& passes) {
  for (std::optional<ComputePass>* held :
       {&passes.capture, &passes.capture_for_cpu, &passes.convert, &passes.depth_convert}) {
    if (*held) destroy_compute_pass(device, **held);
    // An empty optional is what marks a pass as not made, so a destroyed one must not stay
    // engaged.
    held->reset();
  }
}

void record_compute_pass(const RendererDevice& device, PFN_vkCmdPushDescriptorSetKHR push,
                         VkCommandBuffer command_buffer, const ComputePass& pass,
                         std::span<const PassBinding> bindings,
                         std::span<const std::uint32_t> constants, std::uint32_t groups_x,
                         std::uint32_t groups_y) {
  const auto& f = device.v10;
  f.vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
  // All three vectors get their full size up front because the writes point into `images` and
  // `buffers`; growing those inside the loop would leave dangling pointers.
  std::vector<VkDescriptorImageInfo> images(bindings.size());
  std::vector<VkDescriptorBufferInfo> buffers(bindings.size());
  std::vector<VkWriteDescriptorSet> writes(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const PassBinding& b = bindings[i];
    VkWriteDescriptorSet& w = writes[i];
    w = device::vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstBinding = static_cast<std::uint32_t>(i);
    w.descriptorCount = 1;
    w.descriptorType = b.type;
    // Every type other than a storage image is described as a buffer range.
    if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
      images[i] = VkDescriptorImageInfo{VK_NULL_HANDLE, b.view, VK_IMAGE_LAYOUT_GENERAL};
      w.pImageInfo = &images[i];
    } else {
      buffers[i] = VkDescriptorBufferInfo{b.buffer, b.offset, b.range};
      w.pBufferInfo = &buffers[i];
    }
  }
  // The descriptors are taken over while the command is recorded, so the local vectors may go when
  // this function returns.
  push(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0,
       static_cast<std::uint32_t>(writes.size()), writes.data());
  f.vkCmdPushConstants(command_buffer, pass.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                       static_cast<std::uint32_t>(constants.size_bytes()), constants.data());
  // The counts are work groups, not pixels: with groups 8 wide, 800 pixels need 100.
  f.vkCmdDispatch(command_buffer, groups_x, groups_y, 1);
}

}  // namespace velmor::vulkan::renderer
