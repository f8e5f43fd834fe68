// The copy commands between host buffers and a surface's images, all in layout GENERAL, and
// the blits between its scaled and guest-size images.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

// RGBA8 pixels at `offset` into the colour aspect, width x height.
void record_color_copy(const RendererDevice& device, VkCommandBuffer command_buffer,
                       VkBuffer buffer, std::uint64_t offset, const GpuImage& image,
                       std::uint32_t width, std::uint32_t height);
// n = width x height depth words at `offset`, then n stencil bytes, into the two aspects.
void record_depth_copy(const RendererDevice& device, VkCommandBuffer command_buffer,
                       VkBuffer buffer, std::uint64_t offset, const GpuImage& image,
                       std::uint32_t width, std::uint32_t height);
// The whole of `from` (width x height) onto the whole of `to` (scale times larger), nearest.
void record_blit_up(const RendererDevice& device, VkCommandBuffer command_buffer,
                    const GpuImage& from, const GpuImage& to, std::uint32_t width,
                    std::uint32_t height, std::uint32_t scale, VkImageAspectFlags aspects);

// The whole of `from` (scale times larger) onto the whole of `to` (width x height), nearest.
void record_blit_down(const RendererDevice& device, VkCommandBuffer command_buffer,
                      const GpuImage& from, const GpuImage& to, std::uint32_t width,
                      std::uint32_t height, std::uint32_t scale, VkImageAspectFlags aspects);
// The image's colour aspect as RGBA8, or its depth words then stencil bytes, at `offset`.
void record_read_back(const RendererDevice& device, VkCommandBuffer command_buffer,
                      const GpuImage& image, bool depth, std::uint32_t width, std::uint32_t height,
                      VkBuffer buffer, std::uint64_t offset);
// Every command's memory writes made visible to host reads.
void record_host_read_barrier(const RendererDevice& device, VkCommandBuffer command_buffer);

}  // namespace velmor::vulkan::renderer
