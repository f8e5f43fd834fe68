// The OpenGL presenter's pure rules: window rectangles from the top-left as GL's rectangles,
// whose origin is the window's bottom-left, and the crop bounds of a texture's size.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/frame_rules.hpp"

namespace velmor::present::gl {

struct GlRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const GlRect&, const GlRect&) = default;
};

// Truncated towards zero, saturating at both ends of the 32-bit range; NaN gives 0.
[[nodiscard]] std::int32_t truncating_i32(float value);

// The viewport of a rectangle in a window `window_height` pixels high.
[[nodiscard]] GlRect viewport_of(const gpu::Rect& rect, std::uint32_t window_height);

// The scissor of a fill's box in a window `window_height` pixels high.
[[nodiscard]] GlRect scissor_of(const PixelBox& box, std::uint32_t window_height);

// Half a texel inside the whole picture: min x, min y, max x, max y.
[[nodiscard]] std::array<float, 4> texel_bounds(std::uint32_t width, std::uint32_t height);

}  // namespace velmor::present::gl
