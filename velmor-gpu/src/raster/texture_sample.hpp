// Sampling one level of a decoded texture: wrap modes, nearest and bilinear filtering, the
// border colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmor-gpu/src/raster/colour.hpp"
#include "velmor-gpu/src/raster/enhanced_textures.hpp"

namespace velmor::gpu::pack {
struct ReplacementTexture;
}

namespace velmor::gpu::raster {

enum class TextureWrap : std::uint8_t { ClampToEdge, ClampToBorder, Repeat, MirroredRepeat };

// A unit's `surface_format` while it is not sampled from a renderer surface.
inline constexpr std::uint8_t NO_SURFACE_FORMAT = 255;

// What the sampler reads of a texture unit for a draw.
struct SampledTexture {
  Rgba border{};
  SharedTexels texels;
  std::size_t texel_count = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t wrap_s = 0;  // a TextureWrap; values above 3 mirror
  std::uint8_t wrap_t = 0;
  bool linear = false;
  bool present = false;
  // Read by the hardware renderer only: the sampler has no level selection.
  std::int16_t lod_bias = 0;    // 1.4.8 fixed point
  std::uint8_t mip_levels = 0;  // levels below level 0
  bool min_linear = false;
  bool mip_linear = false;
  // The renderer surface the unit is sampled from; format 255 while it is not.
  std::uint32_t surface_address = 0;
  std::uint8_t surface_format = NO_SURFACE_FORMAT;
  // The texture pack's picture that replaces the texels on the host GPU, if any.
  std::shared_ptr<const pack::ReplacementTexture> pack_picture;
};

// The colour at the unit's texture coordinate (u, v); row 0 lies at v = 1.
[[nodiscard]] Rgba sample(const SampledTexture& texture, float u, float v);

}  // namespace velmor::gpu::raster
