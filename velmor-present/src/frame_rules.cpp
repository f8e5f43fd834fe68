/*
 * Turns float rectangles into pixel boxes, and the raw bytes of DisplaySettings into draw kinds,
 * canvases and scalars. The functions keep no state, so they can be called in any order. Unknown
 * filter and weapon-view values fall back to a default instead of failing.
 */
#include "velmor-present/src/frame_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace velmor::present {

std::int32_t saturating_i32(float value) {
  if (!(value > 0.0F)) return 0;  // NaN too
  // The bound is the greatest float below 2^31; casting anything above it would be undefined.
  if (value > 2147483520.0F) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0F)) return 0;
  // The greatest float below 2^32.
  if (value > 4294967040.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Clips to the target and drops fractions: x -10 with width 30 gives x0 0 and x1 20. A left edge
// beyond the target needs no clamp, since x1 is then not above x0 and no box results.
std::optional<PixelBox> fill_box(const gpu::Rect& rect, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t x0 = saturating_u32(rect.x);
  const std::uint32_t y0 = saturating_u32(rect.y);
  const std::uint32_t x1 =
      saturating_u32(std::min(std::max(rect.x + rect.width, 0.0F), static_cast<float>(width)));
  const std::uint32_t y1 =
      saturating_u32(std::min(std::max(rect.y + rect.height, 0.0F), static_cast<float>(height)));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelBox{x0, y0, x1 - x0, y1 - y0};
}

std::int32_t filter_mode(std::uint8_t filter) {
  // Indexed by the setting, so 1 gives 2 and 2 gives 1.
  constexpr std::array<std::int32_t, 3> MODES = {0, 2, 1};
  return filter < MODES.size() ? MODES[filter] : 0;
}

FrameDraw frame_draw(std::uint8_t layout_kind) {
  if (layout_kind == static_cast<std::uint8_t>(gpu::LayoutKind::Fuse))
    return FrameDraw::wide_then_pieces;
  // A range test, so it depends on the order of the LayoutKind enumerators.
  if (layout_kind >= static_cast<std::uint8_t>(gpu::LayoutKind::WardensCrucible) &&
      layout_kind <= static_cast<std::uint8_t>(gpu::LayoutKind::Pause)) {
    return FrameDraw::special;
  }
  return FrameDraw::pieces;
}

gpu::LayoutKind special_canvas(std::uint8_t layout_kind) {
  const auto kind = static_cast<gpu::LayoutKind>(layout_kind);
  // The weapon-select and pause screens sit on the file-select screen's canvas.
  if (kind == gpu::LayoutKind::WeaponSelect || kind == gpu::LayoutKind::Pause)
    return gpu::LayoutKind::FileSelect;
  return kind;
}

SpecialScalars special_scalars(const DisplaySettings& settings) {
  const auto kind = static_cast<gpu::LayoutKind>(settings.layout_kind);
  if (kind == gpu::LayoutKind::WardensCrucible) {
    return {settings.cursor_x, settings.cursor_opacity, settings.hud_visible};
  }
  if (kind == gpu::LayoutKind::ChapterSelect) return {settings.title_right, 0.0F, 0};
  SpecialScalars s;
  // The offset from ModeSelect, so this too depends on enumerator order.
  s.third = settings.layout_kind - static_cast<std::int32_t>(gpu::LayoutKind::ModeSelect);
  if (kind == gpu::LayoutKind::WeaponSelect) {
    switch (settings.weapon_view) {
      case 2:
        s.first = 0.0F;
        s.second = 0.78F;
        break;
      case 3:
        s.first = 4.0F;
        s.second = 0.78F;
        break;
      case 4:
        s.first = 4.0F;
        s.second = -0.8F;
        break;
      // View 1, the initial setting, lands here, as does any unknown value.
      default:
        s.first = 4.0F;
        s.second = 0.77F;
        break;
    }
  } else if (kind == gpu::LayoutKind::Pause) {
    s.first = static_cast<float>(settings.pause_view);
  }
  return s;
}

}  // namespace velmor::present
