// Buffer-to-image copies and the blit that scales a guest-size image up.
#include "velmor-vulkan/src/renderer/surface_copies.hpp"

#include <array>

#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Records transfer commands into a command buffer the caller supplies; nothing is submitted or
// waited for here. Uploads and read-backs build their regions with the same helper, so a surface's
// packed bytes have one layout in both directions, and the two blits mirror each other between
// guest size and scaled size. Images are named in VK_IMAGE_LAYOUT_GENERAL throughout, so they must
// be in that layout when the commands run. The copies and blits record no barriers of their own,
// so ordering them is left to the caller.
VkBufferImageCopy plane_region(std::uint64_t offset, VkImageAspectFlags aspect, std::uint32_t width,
                               std::uint32_t height) {
  // Row length and image height stay zero, which tells Vulkan that the buffer's rows are tightly
  // packed at the extent's width.
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.imageSubresource = {aspect, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  return region;
}

VkOffset3D corner(std::uint64_t width, std::uint64_t height) {
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
}

}  // namespace

void record_color_copy(const RendererDevice& d, VkCommandBuffer cb, VkBuffer buffer,
                       std::uint64_t offset, const GpuImage& image, std::uint32_t width,
                       std::uint32_t height) {
  const VkBufferImageCopy region = plane_region(offset, VK_IMAGE_ASPECT_COLOR_BIT, width, height);
  d.v10.vkCmdCopyBufferToImage(cb, buffer, image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

void record_depth_copy(const RendererDevice& d, VkCommandBuffer cb, VkBuffer buffer,
                       std::uint64_t offset, const GpuImage& image, std::uint32_t width,
                       std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  // Vulkan wants a single aspect in each buffer copy region, hence two of them. For 64 x 64, n is
  // 4096 and the stencil bytes begin 16384 bytes after the depth words.
  const std::array regions{
      plane_region(offset, VK_IMAGE_ASPECT_DEPTH_BIT, width, height),
      plane_region(offset + 4 * n, VK_IMAGE_ASPECT_STENCIL_BIT, width, height),
  };
  d.v10.vkCmdCopyBufferToImage(cb, buffer, image.image, VK_IMAGE_LAYOUT_GENERAL,
                               static_cast<std::uint32_t>(regions.size()), regions.data());
}

void record_blit_up(const RendererDevice& d, VkCommandBuffer cb, const GpuImage& from,
                    const GpuImage& to, std::uint32_t width, std::uint32_t height,
                    std::uint32_t scale, VkImageAspectFlags aspects) {
  VkImageBlit blit{};
  blit.srcSubresource = {aspects, 0, 0, 1};
  blit.srcOffsets[1] = corner(width, height);
  blit.dstSubresource = {aspects, 0, 0, 1};
  // Widened before multiplying so that the product cannot wrap in 32 bits; corner then narrows to
  // int32, so the scaled sides must fit there.
  blit.dstOffsets[1] = corner(std::uint64_t{width} * scale, std::uint64_t{height} * scale);
  // Vulkan allows no other filter than nearest when the aspects include depth or stencil.
  d.v10.vkCmdBlitImage(cb, from.image, VK_IMAGE_LAYOUT_GENERAL, to.image, VK_IMAGE_LAYOUT_GENERAL,
                       1, &blit, VK_FILTER_NEAREST);
}

void record_blit_down(const RendererDevice& d, VkCommandBuffer cb, const GpuImage& from,
                      const GpuImage& to, std::uint32_t width, std::uint32_t height,
                      std::uint32_t scale, VkImageAspectFlags aspects) {
  VkImageBlit blit{};
  blit.srcSubresource = {aspects, 0, 0, 1};
  blit.srcOffsets[1] = corner(std::uint64_t{width} * scale, std::uint64_t{height} * scale);
  blit.dstSubresource = {aspects, 0, 0, 1};
  blit.dstOffsets[1] = corner(width, height);
  d.v10.vkCmdBlitImage(cb, from.image, VK_IMAGE_LAYOUT_GENERAL, to.image, VK_IMAGE_LAYOUT_GENERAL,
                       1, &blit, VK_FILTER_NEAREST);
}

void record_read_back(const RendererDevice& d, VkCommandBuffer cb, const GpuImage& image,
                      bool depth, std::uint32_t width, std::uint32_t height, VkBuffer buffer,
                      std::uint64_t offset) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (!depth) {
    const VkBufferImageCopy region = plane_region(offset, VK_IMAGE_ASPECT_COLOR_BIT, width, height);
    d.v10.vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
    return;
  }
  // The same offsets as in record_depth_copy, so 5 * n bytes are written from `offset` and the
  // buffer needs room for them.
  const std::array regions{
      plane_region(offset, VK_IMAGE_ASPECT_DEPTH_BIT, width, height),
      plane_region(offset + 4 * n, VK_IMAGE_ASPECT_STENCIL_BIT, width, height),
  };
  d.v10.vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, buffer,
                               static_cast<std::uint32_t>(regions.size()), regions.data());
}

void record_host_read_barrier(const RendererDevice& d, VkCommandBuffer cb) {
  // A finished fence alone does not make device writes visible to the CPU, so this has to be
  // recorded after the copies whose bytes the host will read.
  auto barrier = device::vk_struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  auto dependency = device::vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  d.v13.vkCmdPipelineBarrier2(cb, &dependency);
}

}  // namespace velmor::vulkan::renderer
