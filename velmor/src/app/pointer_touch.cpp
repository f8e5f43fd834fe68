// The cursor as a touch on the bottom screen, where the layout in effect shows it.
#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session_layout.hpp"

namespace velmor::app {
namespace {

constexpr float BOTTOM_WIDTH = 320;
constexpr float BOTTOM_HEIGHT = 240;
// The presenters draw the layouts past FileSelect themselves, over the FileSelect placement.
constexpr std::uint8_t LAST_PLACED_KIND = static_cast<std::uint8_t>(gpu::LayoutKind::FileSelect);
constexpr std::uint8_t LAYOUT_AUTO = 5;

// A fraction below 1 of a side in whole pixels; rounding never reaches the side itself.
std::uint16_t pixel(float fraction, float side) {
  return static_cast<std::uint16_t>(std::min(std::floor(fraction * side), side - 1));
}

}  // namespace

void App::pointer_to_touch() {
  pointer_to_touch(window());
}

void App::pointer_to_touch(const platform::sdl::WindowControl* w) {
  if (w == nullptr) return;
  const platform::sdl::Size size = w->inner_size();
  std::uint8_t kind = effective_layout(*this);
  const auto top = static_cast<float>(shown_top_width(*this, kind));
  input::CursorTouch touch{};
  // Auto in the ported game shows the game's own screens: the cursor touches where their
  // pieces are drawn.
  if (session && session->is_port_title && layout == LAYOUT_AUTO) {
    if (cursor_touch_on) {
      const auto at = session->aim.mapper.touch_point({.width = size.width,
                                                       .height = size.height,
                                                       .top_width = top,
                                                       .integer_scale = settings.integer_scale,
                                                       .x = cursor[0],
                                                       .y = cursor[1]});
      if (at) touch = {.pressed = 1, .x = at->x, .y = at->y};
    }
    held_input.cursor_touch = touch;
    return;
  }
  if (kind > LAST_PLACED_KIND) kind = LAST_PLACED_KIND;

  const gpu::ScreenLayout placed = gpu::ScreenLayout::compute(
      size.width, size.height, gpu::LayoutKind{kind}, top, settings.integer_scale);
  if (placed.bottom_shown && cursor_touch_on) {
    const float left = placed.bottom_position[0];
    const float top_edge = placed.bottom_position[1];
    const float width = placed.bottom_size[0];
    const float height = placed.bottom_size[1];
    const float x = cursor[0];
    const float y = cursor[1];
    if (x >= left && x < left + width && y >= top_edge && y < top_edge + height) {
      touch.pressed = 1;
      touch.x = pixel((x - left) / width, BOTTOM_WIDTH);
      touch.y = pixel((y - top_edge) / height, BOTTOM_HEIGHT);
    }
  }
  held_input.cursor_touch = touch;
}

}  // namespace velmor::app
