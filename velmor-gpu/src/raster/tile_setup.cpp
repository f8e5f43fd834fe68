/*
 * Prepares a triangle for the rasteriser and decides whether a list of triangles is worth
 * splitting into bands. The set-up first cuts the bounding box to the clip rectangle and the rows
 * asked for, then aligns the quaternions, converts the corners to 1/16 pixel and orders them so
 * that the area is positive. Last it notes whether 64-bit edge arithmetic is enough. The
 * conversions saturate, so infinite and NaN coordinates still give defined integers.
 */
#include "velmor-gpu/src/raster/tile_setup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::gpu::raster {
namespace {

// fmin and fmax return the other operand when one is NaN, so a NaN comes out only if all three are
// NaN.
float min3(float a, float b, float c) {
  return std::fmin(std::fmin(a, b), c);
}
float max3(float a, float b, float c) {
  return std::fmax(std::fmax(a, b), c);
}

bool within(std::int64_t v, std::int64_t limit) {
  return v >= -limit && v <= limit;
}

}  // namespace

std::int64_t to_fixed(float v) {
  const float f = std::round(v * 16.0F);
  if (std::isnan(f)) return 0;
  constexpr auto limit = static_cast<float>(FIXED_LIMIT);
  // The limits are tested before the cast, because casting a float outside the integer's range is
  // undefined.
  if (f >= limit) return FIXED_LIMIT;
  if (f <= -limit) return -FIXED_LIMIT;
  return static_cast<std::int64_t>(f);
}

std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  constexpr float hi = 2147483648.0F;  // 2^31
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  if (v <= -hi) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool set_up_triangle(const ScreenTriangle& triangle, const RasterSetup& setup,
                     std::uint32_t first_row, std::uint32_t end_row, TriangleSetup& out) {
  const auto& c = triangle.corners;
  const auto clamp_row = [](std::uint32_t r) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(r, 0x7FFFFFFF));
  };
  PixelBox& box = out.box;
  box.x0 = std::max(saturate_i32(std::floor(min3(c[0].x, c[1].x, c[2].x))), setup.clip_x0);
  box.x1 = std::min(saturate_i32(std::ceil(max3(c[0].x, c[1].x, c[2].x))), setup.clip_x1);
  box.y0 = std::max({saturate_i32(std::floor(min3(c[0].y, c[1].y, c[2].y))), setup.clip_y0,
                     clamp_row(first_row)});
  box.y1 = std::min(
      {saturate_i32(std::ceil(max3(c[0].y, c[1].y, c[2].y))), setup.clip_y1, clamp_row(end_row)});
  // Returns before the corners are filled in, so the caller must not use the rest of out after
  // false.
  if (box.empty()) return false;

  out.v = c;
  // Antipodal quaternions are the same rotation: keep both on vertex 0's side.
  for (std::size_t i = 1; i < 3; ++i) {
    float dot = 0.0F;
    for (std::size_t k = 0; k < 4; ++k) dot += out.v[i].quaternion[k] * out.v[0].quaternion[k];
    if (dot < 0.0F) {
      for (float& q : out.v[i].quaternion) q = -q;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    out.fx[i] = to_fixed(out.v[i].x);
    out.fy[i] = to_fixed(out.v[i].y);
  }
  const auto area = [&] {
    // Differences reach 2^61 and products 2^122, beyond 64 bits.
    return Int128{out.fx[1] - out.fx[0]} * (out.fy[2] - out.fy[0]) -
           Int128{out.fx[2] - out.fx[0]} * (out.fy[1] - out.fy[0]);
  };
  out.area = area();
  if (out.area == 0) return false;
  if (out.area < 0) {
    // Corners and fixed-point positions must swap together, or attributes would belong to the
    // wrong corner.
    std::swap(out.v[1], out.v[2]);
    std::swap(out.fx[1], out.fx[2]);
    std::swap(out.fy[1], out.fy[2]);
    out.area = -out.area;
  }
  bool narrow = true;
  for (std::size_t i = 0; i < 3; ++i) {
    narrow = narrow && within(out.fx[i], NARROW_LIMIT) && within(out.fy[i], NARROW_LIMIT);
  }
  for (const std::int32_t p : {box.x0, box.x1, box.y0, box.y1}) {
    // Edges are evaluated at pixel centres, 16p + 8 in fixed point, so the box must fit the bound
    // too.
    narrow = narrow && within(16 * std::int64_t{p} + 8, NARROW_LIMIT);
  }
  out.narrow = narrow;
  return true;
}

float summed_box_area(std::span<const ScreenTriangle> triangles) {
  float sum = 0.0F;
  for (const auto& t : triangles) {
    const auto& c = t.corners;
    sum += (max3(c[0].x, c[1].x, c[2].x) - min3(c[0].x, c[1].x, c[2].x)) *
           (max3(c[0].y, c[1].y, c[2].y) - min3(c[0].y, c[1].y, c[2].y));
  }
  return sum;
}

bool goes_parallel(std::span<const ScreenTriangle> triangles, std::uint32_t width) {
  if (width == 0 || width % 8 != 0) return false;
  // Negated so that a NaN sum, for which each comparison is false, goes parallel.
  return !(summed_box_area(triangles) < 4096.0F);
}

}  // namespace velmor::gpu::raster
