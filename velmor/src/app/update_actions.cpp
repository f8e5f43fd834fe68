// The update screens' actions: the check, the installation and the relaunch into the installed
// program.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dispatch.hpp"

namespace velmor::app {

// Copies the status right after starting the check, so the view changes in the same redraw. It
// leaves update_check_started alone, so a manual check does not use up the automatic one.
void check_for_updates(App& app) {
  app.updater->spawn_check(app.settings.update_prereleases, app.data_dir);
  app.ui.update_view = app.updater->status();
}

void install_update(App& app) {
  app.updater->spawn_install(app.data_dir);
  app.ui.update_view = app.updater->status();
}

void relaunch_after_update(App& app) {
  const auto* installed =
      std::get_if<updater::UpdateStatus::Installed>(&app.updater->status().value);
  // Empty unless the status is Installed. The path is copied out here, before the session ends.
  const std::optional<std::filesystem::path> program =
      installed != nullptr ? installed->update.relaunch_target : std::nullopt;
  // The session ends before the relaunch is tried, so a failed relaunch does not bring it back.
  app.end_session();
  if (auto started = app.updater->relaunch(program); !started) {
    log::logger("velmor").warn("updater: relaunch failed: {}", started.error());
    app.ui.notice = fmt::format(
        "Update is installed, but automatic relaunch failed: {}\n\nClose and reopen the app to "
        "use the new version.",
        started.error());
    return;
  }
  // Set only after a successful relaunch; from then on update_app returns at once.
  app.exit_requested_flag = true;
}

}  // namespace velmor::app
