// The application record's construction, teardown and window handlers.
#include "velmor/src/app/app.hpp"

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
  presenter = seams::Presenter{};
  pads.reset();
  audio.reset();
  room_host.reset();
  room.reset();
  dlp_guest.reset();
  rich_presence.reset();
}

void App::resumed() {}

void App::redraw() {}

}  // namespace velmor::app
