// Images in layout GENERAL.
#include "velmor-vulkan/src/renderer/gpu_image.hpp"

#include <utility>

#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/batches.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Makes 2D images in device-local memory, with a view where the usage admits one, and records
// their move to layout GENERAL. create_image drives the steps: it has the batch begun, lets
// make_image fill the record handle by handle, and gives a partly filled record to destroy_image
// on failure. One of these usage flags is enough for a view to be made.
constexpr VkImageUsageFlags VIEWED_USAGE =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;

// Stores each handle in `m` as soon as it exists and cleans up nothing itself, so after a failure
// the caller must destroy `m`.
HardwareStatus make_image(const RendererDevice& d, const ImageShape& shape, GpuImage& m) {
  auto info = device::vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = shape.format;
  info.extent = {shape.width, shape.height, 1};
  info.mipLevels = shape.mip_levels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = shape.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (const VkResult r = d.v10.vkCreateImage(d.device, &info, nullptr, &m.image); r != VK_SUCCESS) {
    // A failed create leaves no handle to rely on; null makes destroy_image skip it.
    m.image = VK_NULL_HANDLE;
    return std::unexpected(device::vk_failure("create an image", r));
  }
  VkMemoryRequirements needs{};
  d.v10.vkGetImageMemoryRequirements(d.device, m.image, &needs);
  VELMOR_TRY(const DeviceMemory memory, allocate_memory(d, needs.size, needs.memoryTypeBits,
                                                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  // Stored before the bind, so that a failed bind still gets the memory freed.
  m.memory = memory.memory;
  if (const VkResult r = d.v10.vkBindImageMemory(d.device, m.image, m.memory, 0); r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("bind image memory", r));
  }
  // An image only copied and blitted (a surface's guest-size bridge) may have no view.
  if ((shape.usage & VIEWED_USAGE) == 0) return {};
  auto view = device::vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = m.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = shape.format;
  view.subresourceRange = {shape.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
  if (const VkResult r = d.v10.vkCreateImageView(d.device, &view, nullptr, &m.view);
      r != VK_SUCCESS) {
    m.view = VK_NULL_HANDLE;
    return std::unexpected(device::vk_failure("create an image view", r));
  }
  return {};
}

// Only for an image whose contents do not matter, since a move from UNDEFINED may discard them.
// Nothing earlier is waited for, while all later commands wait for the move.
void record_general_layout(const RendererDevice& d, VkCommandBuffer cb, const GpuImage& m,
                           VkImageAspectFlags aspect) {
  auto barrier = device::vk_struct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  barrier.srcAccessMask = VK_ACCESS_2_NONE;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = m.image;
  barrier.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  auto dependency = device::vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  d.v13.vkCmdPipelineBarrier2(cb, &dependency);
}

}  // namespace

HardwareResult<GpuImage> create_image(const RendererDevice& d, Batches& batches,
                                      const ImageShape& shape) {
  // Begun before anything is made, so a failure here has nothing to clean up and the barrier below
  // has a command buffer to go into.
  VELMOR_TRY_STATUS(batches.begin_batch());
  GpuImage m;
  if (auto made = make_image(d, shape, m); !made) {
    destroy_image(d, m);
    return std::unexpected(std::move(made.error()));
  }
  // The move is only recorded here; the image must stay alive until the batch has run.
  record_general_layout(d, batches.command_buffer(), m, shape.aspect);
  return m;
}

void destroy_image(const RendererDevice& d, GpuImage& m) {
  // The view goes before its image and the image before its memory. Null handles are skipped, so a
  // partly made image is accepted, and the reset makes a second call do nothing. The device must
  // have finished with the image.
  if (m.view) d.v10.vkDestroyImageView(d.device, m.view, nullptr);
  if (m.image) d.v10.vkDestroyImage(d.device, m.image, nullptr);
  if (m.memory) d.v10.vkFreeMemory(d.device, m.memory, nullptr);
  m = GpuImage{};
}

}  // namespace velmor::vulkan::renderer
