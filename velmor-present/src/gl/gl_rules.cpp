/*
 * Converts boxes measured from the window's top-left into the bottom-left rectangles GL takes, and
 * computes the sampling bounds of a picture, all as plain arithmetic without GL calls.
 */
#include "velmor-present/src/gl/gl_rules.hpp"

#include <cmath>
#include <limits>

namespace velmor::present::gl {

// Casting NaN or an out-of-range float to an integer is undefined, so those cases are settled
// before the cast, which drops the fraction: -0.75 gives 0.
std::int32_t truncating_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0F) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

GlRect viewport_of(const gpu::Rect& rect, std::uint32_t window_height) {
  // In a window 720 high, a box at y 100 with height 200 gets bottom edge 720 - 100 - 200 = 420.
  const float bottom = static_cast<float>(window_height) - rect.y - rect.height;
  return {truncating_i32(rect.x), truncating_i32(bottom), truncating_i32(rect.width),
          truncating_i32(rect.height)};
}

GlRect scissor_of(const PixelBox& box, std::uint32_t window_height) {
  // The box lies inside the window, so none of these leave the 32-bit range.
  const auto h = static_cast<std::int64_t>(window_height);
  return {static_cast<std::int32_t>(box.x),
          static_cast<std::int32_t>(h - std::int64_t{box.y} - std::int64_t{box.height}),
          static_cast<std::int32_t>(box.width), static_cast<std::int32_t>(box.height)};
}

// Centres of the edge texels: a width of 400 gives 0.00125 to 0.99875. Neither side may be 0.
std::array<float, 4> texel_bounds(std::uint32_t width, std::uint32_t height) {
  const float dx = 0.5F / static_cast<float>(width);
  const float dy = 0.5F / static_cast<float>(height);
  return {dx, dy, 1.0F - dx, 1.0F - dy};
}

}  // namespace velmor::present::gl
