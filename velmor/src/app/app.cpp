// The application record's construction and teardown.
#include "velmor/src/app/app.hpp"

#include <algorithm>

namespace velmor::app {

App::App(AppStart start, platform::Platform host)
    : args(std::move(start.args)),
      settings(std::move(start.settings)),
      location(std::move(start.location)),
      data_dir(std::move(start.data_dir)),
      rom(std::move(start.rom)),
      platform(std::move(host)),
      launch(start.launch),
      port_mode(start.port_mode),
      icon(start.icon),
      first_launch_defaults(start.first_launch_defaults),
      data_dir_pending(start.data_dir_pending),
      log_file_open(start.log_file_open) {
  const auto now = platform.clock->now();
  stats_since = next_frame_at = next_limit_at = game_frame_at = next_present_at = now;
}

App::~App() {
  library.reset();
  ui = UiState{};
  recompile_jobs.clear();
  menu_ui.reset();
  // The presenter takes its window with it.
  presenter.reset();
  pads.reset();
  audio.reset();
  room_host.reset();
  room.reset();
  dlp_guest.reset();
  rich_presence.reset();
}

void App::update() {}

// Until the screen layouts arrive: the port's automatic layout with a 16:9 top screen
// (427 x 240) at the settings' window scale.
platform::sdl::Size App::window_size_for_layout() const {
  const std::uint32_t scale = std::clamp<std::uint32_t>(settings.scale, 1, 16);
  return {427 * scale, 240 * scale};
}

platform::sdl::Window* App::window() {
  return presenter ? &presenter->window() : nullptr;
}

}  // namespace velmor::app
