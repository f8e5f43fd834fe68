// The per-redraw update: each worker's result drained once, the neighbours polled, then the
// frame scheduler, the statistics and the wait. Also the automatic update check.
#include "velmor/src/app/update.hpp"

#include <optional>
#include <string>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/src/app/precise_wait.hpp"
#include "velmor/src/app/window_frames.hpp"
#include "velmor/src/updater/status.hpp"

namespace velmor::app {
namespace {

// Whole seconds: 3.999 s count as 3.
bool check_delay_passed(const App& app, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - app.updater_made_at) >=
         UPDATE_CHECK_DELAY;
}

}  // namespace

void App::poll_updater() {
  const auto now = platform.clock->now();
  if (!update_check_started && !updater::launched_by_launcher(*platform.environment) &&
      settings.check_updates_on_startup && !updater->status().busy() &&
      check_delay_passed(*this, now)) {
    update_check_started = true;
    updater->spawn_check(settings.update_prereleases, data_dir);
  }
  if (std::optional<std::string> text = updater->poll()) {
    ui.toast = std::move(*text);
    ui.toast_at = now;
  }
  ui.update_view = updater->status();
}

void update_app(App& app, seams::FrameDriver& frames, WaitClock& clock) {
  // The event loop reads the flag once the handler returns.
  if (app.exit_requested_flag) return;
  resync_frame_deadline(app, clock.now());
  if (app.port_mode) {
    app.poll_setup();
    app.poll_updater();
  } else {
    app.library.poll();
  }
  app.poll_file_dialog(clock.now());
  app.poll_storage_workers();
  app.poll_mods();
  app.poll_recompile_jobs();
  app.update_pads();
  app.poll_room();
  app.update_presence();
  const std::optional<PacingWait> wait =
      schedule_frame(app, frames, present_target(app.presenter), clock);
  const std::optional<seams::SessionFrames> session = frames.session();
  check_stop_frame(app, session);
  app.sample_statistics(emulation_running(app, session));
  if (wait) sleep_until(wait->deadline, wait->precise, clock);
}

void App::update() {
  WindowFrames frames(*this);
  update_app(*this, frames, host_wait_clock());
}

}  // namespace velmor::app
