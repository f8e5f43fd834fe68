// The application record's construction and teardown.
#include "velmor/src/app/app.hpp"

#include <algorithm>

#include "velmor/src/app/gyro_pad_source.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/menus/windows.hpp"
#include "velmor/src/storage/paths.hpp"

namespace velmor::app {

// Builds the application record from the start-up values, releases it in a fixed order, and starts
// the gyro reader and two folder measurements. Each measurement runs on a worker that owns copies
// of its paths and sends one result through a channel; the record keeps the receiver and a running
// flag. The constructor creates no window, presenter or pads, so code that uses them must check
// for them first.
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
  menu_windows = std::make_unique<menus::Windows>();
  if (port_mode) setup = SetupState::Idle{};
  // The command line's scale wins over the setting, and a 0 from either is raised to 1.
  window_scale = std::max<std::uint32_t>(args.scale.value_or(settings.scale), 1);
  layout = static_cast<std::uint8_t>(settings.layout);
  top_shape = settings.top_shape;
  const auto mode = static_cast<std::uint8_t>(settings.window_mode);
  // The fullscreen toggle needs a mode other than windowed to go to: a saved 0 becomes 1, while 1
  // and 2 are kept.
  fullscreen_mode = mode == 0 ? 1 : mode;
  held_input.keys = settings.keys;
  held_input.sprint_not_classic = settings.sprint_mode != settings::SprintMode::Classic;
  ui.storage.adopt_location(location);
  const auto now = platform.clock->now();
  stats_since = next_frame_at = next_limit_at = game_frame_at = next_present_at = now;
  updater_made_at = now;
}

App::~App() {
  // Each reset leaves its member empty, so the destruction in reverse order that the language runs
  // after this body finds nothing left to release in them.
  session.reset();
  library.scan.reset();
  ui = UiState{};
  recompile_jobs.clear();
  migration.reset();
  size_scan.reset();
  leftover_scan.reset();
  cleanup.reset();
  // menu_gui points at the GUI that menu_ui owns, so it is cleared before that object goes.
  menu_gui = nullptr;
  menu_ui.reset();
  // The presenter takes its window with it.
  presenter.reset();
  pads.reset();
  gyro.reset();
  audio.reset();
  room_host.reset();
  room.reset();
  dlp_guest.reset();
  rich_presence.reset();
  updater.reset();
}

platform::sdl::Window* App::window() {
  // The pointer leads into the presenter, so it must not be kept past the presenter's reset.
  return presenter ? &presenter->window() : nullptr;
}

void App::start_gyro(std::unique_ptr<gyro::HidBackend> backend) {
  if (gyro) return;
  gyro = std::make_unique<gyro::GyroReader>();
  gyro->set_enabled(settings.pad_gyro);
  gyro->start(std::move(backend));
  // Only pads that exist by now are connected; a later call returns at the top and connects
  // nothing.
  if (pads) {
    pads->set_hid_source(gyro_pad_source(*gyro));
    pads->set_gyro_delta(gyro_pad_delta(*gyro));
  }
}

void App::spawn_leftover_scan() {
  if (location.mode != storage::StorageMode::Portable) return;
  storage::OptionalPath appdata_dir = location.appdata_dir;
  storage::OptionalPath system_dir = location.system_dir;
  // When the Standard data folder is the very one in use, its contents are not leftovers, so an
  // earlier result is dropped and no scan starts.
  if (appdata_dir && location.data_dir && storage::paths_equal(*appdata_dir, *location.data_dir)) {
    ui.leftover_result.reset();
    return;
  }
  auto [sender, receiver] = base::channel<storage::LeftoverMeasure>();
  // The paths are moved into the worker, so a later change of location cannot reach a running
  // scan.
  base::spawn_worker("velmor-leftover-scan", "spawn leftover scan thread",
                     [tx = std::move(sender), folder = std::move(appdata_dir),
                      settings_dir = std::move(system_dir)]() mutable {
                       tx.send(storage::measure_leftover(folder, settings_dir));
                     });
  ui.leftover_scan_running = true;
  leftover_scan = std::move(receiver);
}

void App::spawn_storage_size_scan() {
  storage::OptionalPath folder = location.data_dir;
  // Outside Standard mode the settings folder is passed as none, leaving only the data folder to
  // measure.
  storage::OptionalPath settings_dir =
      location.mode == storage::StorageMode::Standard ? location.system_dir : std::nullopt;
  auto [sender, receiver] = base::channel<storage::LeftoverMeasure>();
  base::spawn_worker("velmor-storage-size", "spawn storage size scan thread",
                     [tx = std::move(sender), folder = std::move(folder),
                      settings_dir = std::move(settings_dir)]() mutable {
                       tx.send(storage::measure_leftover(folder, settings_dir));
                     });
  ui.size_scan_running = true;
  // The old size is cleared at once, whereas a new leftover scan leaves the earlier leftover
  // result in place while it runs.
  ui.size_scan_result.reset();
  size_scan = std::move(receiver);
}

}  // namespace velmor::app
