// A resize of the window: the system leaving fullscreen by itself, the windowed size kept, the
// presenter's surface, and a usable size given back to a window made too small.
#include <chrono>

#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

constexpr std::uint32_t MIN_WIDTH = 200;
constexpr std::uint32_t MIN_HEIGHT = 150;
// How long every further small resize asks for the same size again.
constexpr auto RESTORE_FOR = std::chrono::milliseconds(500);

}  // namespace

void App::handle_resize(platform::sdl::WindowControl* shown, std::uint32_t width,
                        std::uint32_t height) {
  const auto now = platform.clock->now();
  if (size_restore && size_restore->deadline <= now) size_restore.reset();

  if (fullscreen_active != 0 && shown != nullptr &&
      shown->fullscreen() == platform::sdl::Fullscreen::none) {
    fullscreen_active = 0;
    settings.window_mode = settings::WindowMode::Windowed;
    settings.fullscreen = false;
    settings.save();
    if (!shown->is_decorated()) shown->set_decorations(true);
  }

  if (width >= MIN_WIDTH && height >= MIN_HEIGHT) {
    if (fullscreen_active == 0 && shown != nullptr && !shown->is_maximized()) {
      windowed_size = PhysicalSize{width, height};
    }
    if (presenter) presenter->resize(width, height);
    return;
  }

  if (shown == nullptr || shown->is_minimized() || fullscreen_active != 0) return;
  WindowSize target = LogicalSize{};
  if (size_restore) {
    target = size_restore->size;
  } else if (windowed_size) {
    target = *windowed_size;
  } else {
    target = fit_window_size(*shown);
  }
  size_restore = SizeRestore{target, now + RESTORE_FOR};
  shown->request_inner_size(physical_size(target, shown->scale_factor()));
  shown->set_visible(true);
  shown->focus();
  shown->request_redraw();
}

}  // namespace velmor::app
