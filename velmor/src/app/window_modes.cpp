// The window modes: windowed, borderless over the monitor and exclusive fullscreen, with the
// windowed size, position and maximised state kept across them.
#include <chrono>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/window_fit.hpp"

namespace velmor::app {
namespace {

using platform::sdl::Fullscreen;
using platform::sdl::WindowControl;

// toggle_fullscreen casts these numbers straight to settings::WindowMode, so they must keep
// matching its values.
constexpr std::uint8_t WINDOWED = 0;
constexpr std::uint8_t BORDERLESS = 1;
constexpr std::uint8_t EXCLUSIVE = 2;
// Smaller sizes come from a window on its way to being minimised: never kept.
constexpr std::uint32_t MIN_KEPT_WIDTH = 200;
constexpr std::uint32_t MIN_KEPT_HEIGHT = 150;
// Added to the clock's time when a window comes back unmaximised, giving the deadline stored in
// size_restore.
constexpr std::chrono::milliseconds SIZE_RESTORE_WINDOW{500};

// Ends in borderless when there is no monitor, no suitable video mode, or the mode is not taken.
// The window's state is read back after a successful call, so success alone is not enough.
void enter_exclusive(WindowControl& window) {
  const auto monitor = window.current_monitor();
  if (monitor) {
    if (const auto mode = choose_video_mode(monitor->video_modes, monitor->size)) {
      if (window.set_fullscreen(Fullscreen::exclusive, *mode) &&
          window.fullscreen() != Fullscreen::none) {
        return;
      }
    }
  }
  (void)window.set_fullscreen(Fullscreen::borderless);
}

}  // namespace

void App::set_window_mode(std::uint8_t mode) {
  if (auto* w = window()) set_window_mode(*w, mode);
}

void App::set_window_mode(WindowControl& window, std::uint8_t mode) {
  if (mode == fullscreen_active) return;
  // The size and place are read only on leaving windowed mode. Between the two fullscreen modes
  // the window has fullscreen measurements, which would overwrite the kept ones.
  if (fullscreen_active == WINDOWED) {
    was_maximized = window.is_maximized();
    if (!was_maximized) {
      const PhysicalSize size = window.inner_size();
      // A size that is too small leaves the earlier one in place, but the position is stored
      // either way.
      if (size.width >= MIN_KEPT_WIDTH && size.height >= MIN_KEPT_HEIGHT) windowed_size = size;
      windowed_position = window.outer_position();
    }
    window_mode_pending = false;
    size_restore.reset();
  }

  if (mode != WINDOWED) {
    // Remembered so that toggle_fullscreen can return to the fullscreen mode used last.
    fullscreen_mode = mode;
    size_restore.reset();
    window.set_decorations(false);
    if (mode == EXCLUSIVE) {
      enter_exclusive(window);
    } else {
      (void)window.set_fullscreen(Fullscreen::borderless);
    }
    // Holds the mode asked for, so it is EXCLUSIVE even when enter_exclusive fell back to
    // borderless.
    fullscreen_active = mode;
    return;
  }

  (void)window.set_fullscreen(Fullscreen::none);
  if (!window.is_decorated()) window.set_decorations(true);
  if (window.is_minimized()) window.set_minimized(false);
  // No size or position is requested here, which leaves the window its own size for when it is
  // unmaximised.
  if (was_maximized) {
    window.set_maximized(true);
    size_restore.reset();
  } else {
    if (window.is_maximized()) window.set_maximized(false);
    // A pending mode ignores the kept size, so this must be read before window_mode_pending is
    // cleared below.
    const WindowSize size = !window_mode_pending && windowed_size
                                ? WindowSize{*windowed_size}
                                : WindowSize{fit_window_size(window)};
    size_restore = SizeRestore{size, platform.clock->now() + SIZE_RESTORE_WINDOW};
    // The size may be logical or physical, while the request and the centring need pixels: 1127 x
    // 634 logical at scale 1.5 becomes 1691 x 951.
    const PhysicalSize pixels = physical_size(size, window.scale_factor());
    window.request_inner_size(pixels);
    window.set_outer_position(windowed_position
                                  ? *windowed_position
                                  : centred_position(window.current_monitor(), pixels));
  }
  window_mode_pending = false;
  window.set_visible(true);
  window.focus();
  window.request_redraw();
  fullscreen_active = WINDOWED;
}

void App::toggle_fullscreen() {
  toggle_fullscreen(window());
}

void App::toggle_fullscreen(WindowControl* window) {
  const std::uint8_t mode = fullscreen_active != WINDOWED ? WINDOWED : fullscreen_mode;
  if (window != nullptr) set_window_mode(*window, mode);
  settings.window_mode = static_cast<settings::WindowMode>(mode);
  // True for borderless as well as exclusive.
  settings.fullscreen = mode != WINDOWED;
  settings.save();
}

LogicalSize App::fit_window_size(const WindowControl& window) const {
  return fit_window_size(window.current_monitor(), window.scale_factor());
}

LogicalSize App::fit_window_size(const std::optional<platform::sdl::MonitorDetails>& monitor,
                                 double scale_factor) const {
  // Converted with the window's scale factor, whereas the monitor's room is worked out with the
  // monitor's own. Without a monitor nothing limits the size.
  const LogicalSize wanted = logical_size(window_size_for_layout(), scale_factor);
  if (!monitor) return fit_to_monitor(wanted, std::nullopt, 1.0);
  return fit_to_monitor(wanted, monitor->size, monitor->scale_factor);
}

}  // namespace velmor::app
