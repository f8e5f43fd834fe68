// Textures decoded on the CPU as RGBA8 texels, uploaded once per texel buffer and found again by
// the buffer's identity; and what a texture unit's sampler is made from.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/raster/enhanced_textures.hpp"
#include "velmor-gpu/src/raster/texture_sample.hpp"
#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

struct UploadedTexture {
  // Keeps the buffer, and so the key, alive.
  gpu::raster::SharedTexels texels;
  std::size_t count = 0;  // texel words
  GpuImage image;
  std::uint8_t extra_mips = 0;
  std::uint64_t last_used = 0;
};

// Keyed by the identity of the decoded texel buffer: a hit costs one lookup, texels are never
// hashed.
using UploadedTextures = std::unordered_map<const std::vector<std::uint32_t>*, UploadedTexture>;

// The view a texture unit samples and the level count L of its sampler.
struct UnitTexture {
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t levels = 0;
  bool pack_picture = false;
};

// The regions of a width x height texture with `extra_mips` smaller levels, level 0 first at
// `offset`, each (width >> i) x (height >> i) texels after the one before; and the bytes they
// take. None when a level would have no texels or the texels do not fill every level.
struct TexelRegions {
  std::vector<VkBufferImageCopy> regions;
  std::uint64_t bytes = 0;
};
[[nodiscard]] HardwareResult<TexelRegions> texel_regions(std::uint64_t offset, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::uint32_t extra_mips,
                                                         std::uint64_t texel_count);

// The sampler's filter bits: magnification, minification, between mip levels.
[[nodiscard]] std::uint8_t unit_filter_bits(const gpu::raster::SampledTexture& texture);

// A unit's filter bits with the rule for units read from a surface: with `self_linear`, one at
// the colour buffer's address (the low 24 bits of both compared) filters linearly both ways.
[[nodiscard]] std::uint8_t unit_filter_bits(const gpu::raster::SampledTexture& texture,
                                            std::uint32_t color_address, bool self_linear);

// The sampler's LOD bias in 1/256: 0 for a single level, -128 for a pack picture, else the
// resolution scale's log2 on top of the unit's bias.
[[nodiscard]] std::int16_t unit_lod_bias(std::uint32_t levels, bool pack_picture,
                                         std::uint32_t scale, std::int16_t lod_bias);

}  // namespace velmor::vulkan::renderer
