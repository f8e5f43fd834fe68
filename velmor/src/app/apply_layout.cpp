// The screen layout applied to the presenter, the HUD and the window, and the window size of a
// layout.
#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/apply_settings.hpp"
#include "velmor/src/app/session_layout.hpp"
#include "velmor/src/app/window_fit.hpp"

namespace velmor::app {
namespace {

using settings::LayoutSetting;
using settings::TopShape;

// Turns the layout settings into presenter options, HUD aspects and a window size.
// App::apply_layout pushes the display options on every call, then compares scale, layout and top
// shape with the values kept in App and stops if they are equal. After a change it stores them and
// refits the window, unless the window is fullscreen or maximized. layout_window_size does the
// arithmetic without App, in logical units or, given an integer factor, in physical pixels.
constexpr double SCREEN_HEIGHT = 240.0;
constexpr double BOTTOM_SCREEN_WIDTH = 320.0;
constexpr double STACKED_SCREENS_HEIGHT = 480.0;
constexpr double LARGE_TOP_EXTRA = 160.0;
constexpr std::uint8_t LAYOUT_WINDOWED = 0;

}  // namespace

// A width of 720 gives 3.0, held to 2.5 for the first aspect and kept at 3.0 for the second. A
// width of 360 gives 1.5: the first is raised to 1.6, the second takes the default. The bound
// 1.5999 lets a ratio rounded just below 1.6 still count as 1.6.
void set_hud_aspect_from(double top) {
  const double a = top / SCREEN_HEIGHT;
  const auto held = [](double value, double lo, double hi) {
    return static_cast<float>(std::clamp(value, lo, hi));
  };
  const float one = std::isfinite(a) ? held(a, 1.6, 2.5) : gpu::raster::HUD_ASPECT_DEFAULT;
  const float two =
      std::isfinite(a) && a >= 1.5999 ? held(a, 1.6, 3.0) : gpu::raster::HUD_ASPECT_DEFAULT;
  gpu::raster::set_hud_aspect(one, two);
}

double top_width(TopShape shape) {
  switch (shape) {
    case TopShape::Console:
      return TOP_WIDTH_CONSOLE;
    case TopShape::Wide16x10:
      return TOP_WIDTH_16X10;
    case TopShape::Wide16x9:
      break;
    case TopShape::Wide21x9:
      return TOP_WIDTH_21X9;
  }
  return TOP_WIDTH_16X9;
}

// With a top width of 400, SideBySide is 720 by 240; scale 2 makes that 1440 by 480 logical. An
// integer factor of 1.5 at scale 2 gives k = 3, so 2160 by 720 physical.
WindowSize layout_window_size(LayoutSetting layout, TopShape shape, std::uint32_t scale, bool port,
                              std::optional<double> integer_factor) {
  const double t = top_width(shape);
  double width = t;
  double height = SCREEN_HEIGHT;
  switch (layout) {
    case LayoutSetting::Stacked:
      width = std::max(t, BOTTOM_SCREEN_WIDTH);
      height = STACKED_SCREENS_HEIGHT;
      break;
    case LayoutSetting::SideBySide:
      width = t + BOTTOM_SCREEN_WIDTH;
      break;
    case LayoutSetting::TopOnly:
      break;
    case LayoutSetting::BottomOnly:
      width = BOTTOM_SCREEN_WIDTH;
      break;
    case LayoutSetting::LargeTop:
      width = t + LARGE_TOP_EXTRA;
      break;
    case LayoutSetting::Auto:
      // A port under Auto is at least as wide as 16:9, whatever narrower shape is set; otherwise
      // Auto keeps the top width.
      if (port) width = shape == TopShape::Wide21x9 ? TOP_WIDTH_21X9 : TOP_WIDTH_16X9;
      break;
  }
  const double s = scale == 0 ? 1.0 : scale;
  const double rounded = round_to_u32(width);
  if (integer_factor) {
    constexpr double MAX = std::numeric_limits<std::uint32_t>::max();
    const double wanted = std::round(*integer_factor * s);
    // std::clamp would pass a NaN through, so it is caught first; the lower bound keeps a small
    // factor from giving an empty window.
    const double k = std::isnan(wanted) ? 1.0 : std::clamp(wanted, 1.0, MAX);
    // Auto rounds only after multiplying: 426.67 times 3 gives 1280, while rounding first would
    // give 1281.
    return PhysicalSize{round_to_u32((layout == LayoutSetting::Auto ? width : rounded) * k),
                        round_to_u32(height * k)};
  }
  return LogicalSize{rounded * s, height * s};
}

WindowSize App::window_size_for_layout() const {
  const bool port = port_mode || launch.has_value() || (session && session->is_port_title);
  std::optional<double> integer_factor;
  // The scale factor comes from the presenter's window, so without a presenter the size stays
  // logical even with integer scaling on.
  if (settings.integer_scale && presenter) integer_factor = presenter->window().scale_factor();
  return layout_window_size(static_cast<LayoutSetting>(layout), top_shape, window_scale, port,
                            integer_factor);
}

void App::apply_layout() {
  apply_layout(window());
}

void App::push_display_settings() {
  const double t = shown_top_width(*this, effective_layout(*this));
  // Set before the presenter check, so the HUD aspect follows the settings even with no presenter.
  set_hud_aspect_from(t);
  if (!presenter) return;
  velmor::present::DisplaySettings display;
  display.top_width = static_cast<float>(t);
  display.filter = static_cast<std::uint8_t>(settings.filter);
  display.integer_scale = settings.integer_scale;
  display.swap_eyes = settings.swap_eyes;
  display.stereo_mode = static_cast<std::uint8_t>(settings.stereo);
  presenter->set_display(display);
  presenter->set_vsync(settings.vsync);
}

void App::apply_layout(platform::sdl::WindowControl* shown) {
  push_display_settings();
  const auto mode = static_cast<std::uint8_t>(settings.window_mode);
  // Done before the early return below, so a change of window mode alone still takes effect.
  if (mode != fullscreen_active && shown != nullptr) set_window_mode(*shown, mode);

  // A scale given in `args` wins: `window_scale` is kept and the setting is ignored. Otherwise a
  // setting of 0 counts as 1.
  const std::uint32_t s = args.scale ? window_scale : std::max<std::uint32_t>(settings.scale, 1);
  const auto wanted_layout = static_cast<std::uint8_t>(settings.layout);
  if (s == window_scale && wanted_layout == layout && settings.top_shape == top_shape) return;
  window_scale = s;
  layout = wanted_layout;
  top_shape = settings.top_shape;
  present_effective_layout(*this);

  if (fullscreen_active != LAYOUT_WINDOWED) {
    // The new values are already stored, so a repeated call would return early; this flag is what
    // remembers the outstanding window work.
    window_mode_pending = true;
    return;
  }
  if (shown != nullptr && !shown->is_maximized()) refit_window(*shown);
}

void App::refit_window(platform::sdl::WindowControl& shown) {
  const PhysicalSize pixels = physical_size(fit_window_size(shown), shown.scale_factor());
  // Fitted, a window that grows near an edge still reaches past it with its frame, and no
  // window manager need move it back: it keeps its place only while it fits in the usable area.
  const platform::sdl::Position at = shown.outer_position();
  const WindowPlace place =
      placed_on_monitor(shown.current_monitor(), at, pixels, shown.frame_borders());
  shown.request_inner_size(place.inner);
  if (place.outer != at) shown.set_outer_position(place.outer);
}

}  // namespace velmor::app
