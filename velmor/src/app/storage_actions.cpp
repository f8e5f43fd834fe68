// The storage rows' actions: the folder openers, the in-place portable switch, the migration
// to the other mode and the leftover clean-up.
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dispatch.hpp"
#include "velmor/src/app/folder_opener.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/src/storage/storage_state.hpp"

namespace velmor::app {
namespace {

// The file manager tells its own message when the folder could not be made.
void make_and_open(App& app, const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  open_in_explorer(*app.platform.processes, folder);
}

}  // namespace

void open_data_folder(App& app) {
  if (app.data_dir) make_and_open(app, *app.data_dir);
}

void open_save_folder(App& app) {
  if (app.data_dir) make_and_open(app, saves::save_dir(*app.data_dir));
}

void set_portable(App& app, bool portable) {
  auto switched = storage::switch_mode_in_place(app.location, portable);
  if (!switched) {
    log::logger("velmor").warn("portable toggle failed: {}", switched.error());
    app.ui.portable_error = std::move(switched.error());
    return;
  }
  app.ui.portable_error.reset();
  app.ui.storage_status.reset();
  // The log stays in the file it was opened in.
  app.apply_location(std::move(*switched), false);
  if (storage::settings_file_exists()) app.settings = settings::Settings::load();
}

void switch_storage(App& app, bool copy_files, bool remove_old) {
  if (app.migration) return;
  const std::optional<storage::SwitchTarget> target = app.location.switch_target();
  if (!target) {
    app.ui.storage_status = UiStatus{.is_error = true, .text = std::string(NO_SWITCH_TARGET)};
    return;
  }
  app.ui.storage_status.reset();
  storage::MigrationRequest request{
      .settings = app.settings,
      .location = app.location,
      .copy_data = copy_files,
      .remove_old = remove_old,
      .target =
          target->to_portable ? storage::StorageMode::Portable : storage::StorageMode::Standard,
  };
  app.migration = storage::spawn_migration_worker(std::move(request));
  app.ui.migration_progress = app.migration->progress->status_text();
  app.ui.migration_running = true;
}

void clean_leftovers(App& app) {
  if (app.cleanup || app.migration) return;
  app.cleanup = storage::spawn_cleanup(app.location);
  app.ui.cleanup_running = true;
  app.ui.storage_status.reset();
}

}  // namespace velmor::app
