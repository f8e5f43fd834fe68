// The pure rules both presenters draw a frame by: float-to-integer casts for rectangles, the
// wide layout's fills, the filter table, what a layout kind draws and the special screens'
// scalars.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/display_settings.hpp"

namespace velmor::present {

// Float to integer for rectangles: negatives and NaN give 0, too large the largest value.
[[nodiscard]] std::int32_t saturating_i32(float value);
[[nodiscard]] std::uint32_t saturating_u32(float value);

// Whole pixels from the window's top-left.
struct PixelBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The cleared area of a wide layout's box in a window of width x height; nothing when it
// covers no pixel.
[[nodiscard]] std::optional<PixelBox> fill_box(const gpu::Rect& rect, std::uint32_t width,
                                               std::uint32_t height);

// The settings filter (0 smooth, 1 sharp, 2 pixels) as the programs' `mode`.
[[nodiscard]] std::int32_t filter_mode(std::uint8_t filter);

enum class FrameDraw : std::uint8_t { pieces, wide_then_pieces, special };
[[nodiscard]] FrameDraw frame_draw(std::uint8_t layout_kind);

// The layout a special screen's placement is computed for.
[[nodiscard]] gpu::LayoutKind special_canvas(std::uint8_t layout_kind);

// The three scalars of a special screen's block, at offsets 64, 68 and 72.
struct SpecialScalars {
  float first = 0.0F;
  float second = 0.0F;
  std::int32_t third = 0;
};
[[nodiscard]] SpecialScalars special_scalars(const DisplaySettings& settings);

}  // namespace velmor::present
