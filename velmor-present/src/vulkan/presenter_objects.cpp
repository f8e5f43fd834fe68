// The presenter's fixed objects: the render pass, the command pool and the two frame slots.
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

namespace velmor::present::vulkan {

// Builds one graphics subpass around a single colour attachment in the format held by
// surface_format_, so that format must be chosen first. make_pipelines and record_frame both use
// the resulting render_pass_.
base::Status<std::string> VulkanPresenter::make_render_pass() {
  VkAttachmentDescription colour{};
  colour.format = surface_format_.format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  // The clear takes its value from record_frame. Since every pixel is cleared anyway, the
  // undefined initial layout below loses nothing, although it lets the driver drop the image's old
  // contents.
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  // The 0 is an index into info.pAttachments, which holds just `colour`.
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  // The pass's first layout change has to wait for work at the colour output stage. If the submit
  // waits for the acquired image at that same stage, the change cannot start before the image is
  // available; the implicit dependency would give no such order.
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  auto info = velmor::vulkan::device::vk_struct<VkRenderPassCreateInfo>(
      VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  info.attachmentCount = 1;
  info.pAttachments = &colour;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  const VkResult made = functions_.v10.vkCreateRenderPass(device_, &info, nullptr, &render_pass_);
  if (made != VK_SUCCESS) {
    // Vulkan does not define the output handle after a failed call, so it is set to null to keep
    // it testable. The other creation steps here do the same.
    render_pass_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the render pass", made));
  }
  return {};
}

// Fills both slots with a command buffer, two semaphores and a fence. It stops at the first
// failure, and what was made before that stays in its members.
base::Status<std::string> VulkanPresenter::make_frame_slots() {
  const auto& f = functions_.v10;
  auto pool = velmor::vulkan::device::vk_struct<VkCommandPoolCreateInfo>(
      VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // With this flag vkBeginCommandBuffer resets a slot's buffer implicitly, so one slot can be
  // recorded again without resetting the pool that the other slot's buffer also comes from.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = queue_family_;
  if (const VkResult r = f.vkCreateCommandPool(device_, &pool, nullptr, &command_pool_);
      r != VK_SUCCESS) {
    command_pool_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the command pool", r));
  }

  auto buffers = velmor::vulkan::device::vk_struct<VkCommandBufferAllocateInfo>(
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  buffers.commandPool = command_pool_;
  buffers.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffers.commandBufferCount = static_cast<std::uint32_t>(slots_.size());
  // The driver writes slots_.size() handles here, so the array must be no shorter than slots_.
  std::array<VkCommandBuffer, 2> made{};
  if (const VkResult r = f.vkAllocateCommandBuffers(device_, &buffers, made.data());
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("allocating command buffers", r));
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].command_buffer = made[i];

  const auto semaphore = velmor::vulkan::device::vk_struct<VkSemaphoreCreateInfo>(
      VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  auto fence =
      velmor::vulkan::device::vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // A fence that starts signalled lets the first wait on a slot return at once; an unsignalled one
  // would block forever, since nothing has been submitted for it yet.
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (FrameSlot& slot : slots_) {
    for (VkSemaphore* s : {&slot.image_available, &slot.render_finished}) {
      if (const VkResult r = f.vkCreateSemaphore(device_, &semaphore, nullptr, s);
          r != VK_SUCCESS) {
        *s = VK_NULL_HANDLE;
        return std::unexpected(step_failure("creating a semaphore", r));
      }
    }
    if (const VkResult r = f.vkCreateFence(device_, &fence, nullptr, &slot.fence);
        r != VK_SUCCESS) {
      slot.fence = VK_NULL_HANDLE;
      return std::unexpected(step_failure("creating a fence", r));
    }
  }
  return {};
}

}  // namespace velmor::present::vulkan
