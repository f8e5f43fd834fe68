// The copy commands between host buffers and a surface's images, all in layout GENERAL.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "velmor-gpu/src/raster/hardware/gpu_image.hpp"
#include "velmor-gpu/src/raster/hardware/renderer_device.hpp"

namespace velmor::gpu::raster::hardware {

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

}  // namespace velmor::gpu::raster::hardware
