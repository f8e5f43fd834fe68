// The display fields both presenters read at every frame and the front end writes.
#pragma once

#include <cstdint>

namespace velmor::present {

struct DisplaySettings {
  std::uint8_t layout_kind = 0;
  float top_width = 400.0F;
  std::uint8_t filter = 0;  // 0 smooth, 1 sharp, 2 pixels
  bool integer_scale = false;
  bool swap_eyes = false;
  std::uint8_t stereo_mode = 0;
  float cursor_x = 237.4F;
  float cursor_opacity = 0.48F;
  std::int32_t hud_visible = 1;
  float title_right = 302.0F;
  std::uint8_t weapon_view = 1;
  std::uint8_t pause_view = 2;
};

}  // namespace velmor::present
