// The per-triangle set-up of the tile rasteriser: fixed-point corners, winding, bounding box.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/raster/fragment.hpp"
#include "velmor-gpu/src/raster/screen_triangle.hpp"

namespace velmor::gpu::raster {

__extension__ using Int128 = __int128;

// Positions in 1/16 pixel are kept within this bound, so that every edge product fits in 128
// bits; the same pixels are covered wherever the coordinates stay far inside it.
inline constexpr std::int64_t FIXED_LIMIT = std::int64_t{1} << 60;
// Within this bound every edge value also fits in 64 bits: differences stay within 2^30, so
// each product within 2^60 and the difference of two far inside the range.
inline constexpr std::int64_t NARROW_LIMIT = std::int64_t{1} << 29;

// v * 16 to the nearest integer, halves away from zero, within +-FIXED_LIMIT; NaN gives 0.
[[nodiscard]] std::int64_t to_fixed(float v);
// Saturating conversion of a whole float to 32 bits; NaN gives 0.
[[nodiscard]] std::int32_t saturate_i32(float v);

struct PixelBox {
  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // ends exclusive
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

struct TriangleSetup {
  std::array<Screen, 3> v;  // A, then B and C counter-clockwise
  std::array<std::int64_t, 3> fx{}, fy{};
  Int128 area = 0;
  PixelBox box;
  bool narrow = false;  // every edge product fits in 64 bits
};

// False when the triangle covers nothing: an empty box or an area of 0.
[[nodiscard]] bool set_up_triangle(const ScreenTriangle& triangle, const RasterSetup& setup,
                                   std::uint32_t first_row, std::uint32_t end_row,
                                   TriangleSetup& out);

// Summed bounding-box areas in square pixels, single precision; a NaN coordinate is passed over
// while another corner has a number.
[[nodiscard]] float summed_box_area(std::span<const ScreenTriangle> triangles);

// Whether a draw goes to the bands: a summed area of 4096 or more (NaN too) over a width that
// is a non-zero multiple of 8.
[[nodiscard]] bool goes_parallel(std::span<const ScreenTriangle> triangles, std::uint32_t width);

}  // namespace velmor::gpu::raster
