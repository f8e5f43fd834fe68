// What the tile rasteriser hands the fragment stage for each covered pixel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/raster/colour.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"

namespace velmor::gpu::raster {

// Pixels written, failed depth, failed stencil, failed alpha; sums wrap.
struct FragmentCounters {
  std::uint32_t pixels_written = 0;
  std::uint32_t failed_depth = 0;
  std::uint32_t failed_stencil = 0;
  std::uint32_t failed_alpha = 0;

  FragmentCounters& operator+=(const FragmentCounters& o) {
    pixels_written += o.pixels_written;
    failed_depth += o.failed_depth;
    failed_stencil += o.failed_stencil;
    failed_alpha += o.failed_alpha;
    return *this;
  }
  bool operator==(const FragmentCounters&) const = default;
};

// What the rasteriser reads of a draw's fragment state.
struct RasterSetup {
  std::int32_t clip_x0 = 0;
  std::int32_t clip_y0 = 0;
  std::int32_t clip_x1 = 0;  // exclusive
  std::int32_t clip_y1 = 0;  // exclusive
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DepthMap depth_map;
  std::array<bool, 3> textures{};             // texture units on
  std::optional<std::uint8_t> proctex_coord;  // the procedural texture's coordinate, when on
  bool tex0_projective = false;
  bool tex2_uses_coord1 = false;
  bool lighting = false;
};

struct Fragment {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint64_t index = 0;  // memory pixel index
  float depth = 0.0F;       // clamped to [0, 1]
  Rgba color{};             // clamped to [0, 1]
  // Texture coordinates 0, 1 and 2, each only when a stage on needs it; 0 after its
  // projective division.
  std::array<std::array<float, 2>, 3> texcoords{};
  std::array<float, 4> quaternion{};
  std::array<float, 3> view{};
};

}  // namespace velmor::gpu::raster
