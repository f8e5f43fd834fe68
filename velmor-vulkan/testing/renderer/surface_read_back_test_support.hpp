// Tests read a surface's scaled image back: colour as RGBA8, depth as 32-bit words and stencil
// bytes, host rows bottom-up. The read submits the current batch and waits for it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

// A colour read fills `color` and leaves `depth` and `stencil` empty; a depth read does the
// reverse. Rows are packed without padding, so pixel (x, y) is element y * width + x, times 4 in
// `color`.
struct SurfaceImageBytes {
  std::uint32_t width = 0;  // of the scaled image
  std::uint32_t height = 0;
  std::vector<std::uint8_t> color;  // 4 bytes a pixel
  std::vector<std::uint32_t> depth;
  std::vector<std::uint8_t> stencil;

  // Nothing is checked: x and y must lie inside the image and the read must have been of colour.
  // In an image 8 wide, pixel (3, 2) starts at byte (2 * 8 + 3) * 4 = 76.
  [[nodiscard]] std::array<std::uint8_t, 4> rgba(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return {color[at], color[at + 1], color[at + 2], color[at + 3]};
  }
};

// An image of the renderer's, `width` by `height`, colour or depth and stencil.
inline HardwareResult<SurfaceImageBytes> read_back_image(VulkanRenderer& renderer,
                                                         const GpuImage& image, std::uint32_t width,
                                                         std::uint32_t height, bool depth) {
  const RendererDevice& d = renderer.device();
  SurfaceImageBytes out;
  out.width = width;
  out.height = height;
  const std::uint64_t n = std::uint64_t{out.width} * out.height;
  // Depth takes 4 bytes a pixel and stencil 1 more, in two planes one after the other. A 4 by 4
  // image needs 80 bytes: depth in 0 to 63, stencil in 64 to 79.
  VELMOR_TRY(GpuBuffer buffer,
             create_host_buffer(d, depth ? 5 * n : 4 * n, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true));
  // A copy region may name a single aspect, so depth and stencil need one each. Row length and
  // image height stay 0, which tells Vulkan the rows are tightly packed.
  const auto region = [&](VkImageAspectFlags aspect, std::uint64_t offset) {
    VkBufferImageCopy r{};
    r.bufferOffset = offset;
    r.imageSubresource = {aspect, 0, 0, 1};
    r.imageExtent = {out.width, out.height, 1};
    return r;
  };
  std::vector<VkBufferImageCopy> regions;
  if (depth) {
    regions = {region(VK_IMAGE_ASPECT_DEPTH_BIT, 0), region(VK_IMAGE_ASPECT_STENCIL_BIT, 4 * n)};
  } else {
    regions = {region(VK_IMAGE_ASPECT_COLOR_BIT, 0)};
  }
  Batches& batches = renderer.batches();
  if (auto begun = batches.begin_batch(); !begun) {
    destroy_buffer(d, buffer);
    return std::unexpected(begun.error());
  }
  // Both calls come before the copy is recorded, to order it after the work already in the batch.
  batches.request_barrier();
  batches.emit_barrier();
  d.v10.vkCmdCopyImageToBuffer(batches.command_buffer(), image.image, VK_IMAGE_LAYOUT_GENERAL,
                               buffer.buffer, static_cast<std::uint32_t>(regions.size()),
                               regions.data());
  // Waiting for the batch does not by itself make the copied bytes visible to the CPU; this
  // barrier hands the transfer's writes to host reads.
  auto to_host = device::vk_struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  to_host.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  to_host.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  to_host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  to_host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  auto dependency = device::vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &to_host;
  d.v13.vkCmdPipelineBarrier2(batches.command_buffer(), &dependency);
  auto done = renderer.submit_batch();
  if (done) done = renderer.wait_for_batch();
  // Non-coherent memory must be invalidated after the GPU has finished and before the first read,
  // or the CPU may see stale bytes. VK_WHOLE_SIZE avoids rounding the range to the device's atom
  // size.
  if (done && buffer.non_coherent) {
    auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = buffer.memory;
    range.size = VK_WHOLE_SIZE;
    d.v10.vkInvalidateMappedMemoryRanges(d.device, 1, &range);
  }
  if (!done) {
    destroy_buffer(d, buffer);
    return std::unexpected(done.error());
  }
  if (depth) {
    out.depth.resize(static_cast<std::size_t>(n));
    std::memcpy(out.depth.data(), buffer.mapped, static_cast<std::size_t>(4 * n));
    out.stencil.assign(buffer.mapped + 4 * n, buffer.mapped + 5 * n);
  } else {
    out.color.assign(buffer.mapped, buffer.mapped + 4 * n);
  }
  destroy_buffer(d, buffer);
  return out;
}

inline HardwareResult<SurfaceImageBytes> read_back_surface(VulkanRenderer& renderer,
                                                           std::size_t index) {
  // `at` throws on an index out of range. The stored size is multiplied by the scale, as the image
  // holds scaled pixels: 240 by 400 at scale 2 reads 480 by 800.
  const Surface& s = renderer.surfaces().at(index);
  return read_back_image(renderer, s.image, s.width * s.scale, s.height * s.scale, s.is_depth());
}

}  // namespace velmor::vulkan::renderer
