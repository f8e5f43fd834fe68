// Where a pointer in the window touches the console's bottom screen when the game's bottom
// pieces are drawn inside the wide top image of its game-screen layouts.
#pragma once

#include <cstdint>
#include <optional>

#include "qel-common/src/pointer/aim_mode.hpp"

namespace qel::pointer {

struct TouchPoint {
  std::uint16_t x = 0;  // 0-319
  std::uint16_t y = 0;  // 0-239
  friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
};

struct WindowPoint {
  std::uint32_t width = 0;  // the window's inner size
  std::uint32_t height = 0;
  float top_width = 400.0F;  // the layout's scale and option, as the screen layout takes them
  bool integer_scale = false;
  float x = 0;  // the pointer
  float y = 0;
};

// The game-screen kinds that draw the wide image into the bottom rectangle: a point in its
// units (426.66666 x 240) as a touch, for `kind` a gpu::LayoutKind number from ChapterSelect on.
[[nodiscard]] std::optional<TouchPoint> touch_in_wide_units(std::uint8_t kind, float x, float y,
                                                            std::uint8_t touch_index,
                                                            std::uint8_t touch_scene);

[[nodiscard]] std::optional<TouchPoint> touch_regions(const WindowPoint& at, std::uint8_t kind,
                                                      std::uint8_t touch_index,
                                                      std::uint8_t touch_scene);

struct PointerMapper {
  std::uint8_t layout_kind = 4;
  bool zoom = false;
  bool scene_hold = false;
  std::uint8_t touch_index = 0;
  std::uint8_t touch_scene = 0;

  // The mapper of the state's layout kind, file-screen prompt, scene hold and item count.
  [[nodiscard]] static PointerMapper of(const AimModeState& state, std::uint8_t touch_scene);

  [[nodiscard]] std::optional<TouchPoint> touch_point(const WindowPoint& at) const;
};

}  // namespace qel::pointer
