// Textures the GPU drew: copies of a surface's rows into texture images, cached by texture key,
// and the rules that decide how many rows a copy takes, whether it blits and when it is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "velmor-gpu/src/raster/enhanced_textures.hpp"
#include "velmor-gpu/src/surface_format.hpp"
#include "velmor-gpu/src/texture.hpp"
#include "velmor-vulkan/src/renderer/gpu_image.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::string_view TEXTURE_SURFACE_GONE =
    "the buffer a texture was drawn into is gone";
inline constexpr std::string_view TEXTURE_WITHOUT_TEXELS =
    "a texture reaching past the buffer drawn into it came without its texels";
inline constexpr std::string_view TEXTURE_NOT_UPLOADED =
    "a texture reaching past the buffer drawn into it was not uploaded";

// No surface has this index: an entry made for a copy that has not completed is never current.
inline constexpr std::size_t NO_SURFACE = std::numeric_limits<std::size_t>::max();

struct SurfaceTexture {
  gpu::raster::SharedTexels texels;  // the decoded texels of the rows past the surface, or none
  GpuImage image;                    // RGBA8, the texture's size times the scale copied from
  std::size_t surface = NO_SURFACE;
  std::uint64_t generation = 0;  // the surface's change count, or its twin generation
  std::uint64_t last_used = 0;
};

using SurfaceTextures = std::unordered_map<gpu::TextureKey, SurfaceTexture, gpu::TextureKeyHash>;

// The texture's rows that the surface holds from `row_offset`; the rest come from its texels.
struct SurfaceRows {
  std::uint32_t copied = 0;
  bool needs_texels = false;
};
[[nodiscard]] SurfaceRows surface_rows(std::uint32_t surface_height, std::uint32_t row_offset,
                                       std::uint32_t texture_height);

// The texels of the rows past the surface: exactly width x height words.
[[nodiscard]] bool texels_cover(const gpu::raster::SharedTexels& texels, std::size_t texel_count,
                                std::uint32_t width, std::uint32_t height);

// The entry holds this copy: the same texels (or none for both), surface and generation.
[[nodiscard]] bool texture_current(const SurfaceTexture& entry,
                                   const gpu::raster::SharedTexels& texels, std::size_t surface,
                                   std::uint64_t generation);

// How a colour surface's rows reach the texture image.
struct ColourCopy {
  gpu::ColorFormat code = gpu::ColorFormat::Rgba8;  // the format the rows are read and written as
  bool blit = false;                                // else the convert pass
};
struct ColourCopyInput {
  std::uint32_t texture_width = 0;
  gpu::ColorFormat texture_format = gpu::ColorFormat::Rgba8;
  std::uint32_t surface_width = 0;
  bool source_inside = true;  // the source rows lie inside the surface image
  bool copy_alpha1 = false;
  bool transfer_blit = true;
};
[[nodiscard]] ColourCopy colour_copy(const ColourCopyInput& in);

// The cache key's format for a colour-buffer format.
[[nodiscard]] gpu::TextureFormat texture_format_of(gpu::ColorFormat format);

}  // namespace velmor::vulkan::renderer
