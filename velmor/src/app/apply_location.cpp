// Re-pointing the running application to a new data folder: the process-wide storage cells,
// the pipeline caches, the library, the storage screen, the mods, the log and the session.
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/services/fs/archive_id.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/storage/storage_state.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;

// The part of `path` below `folder`, compared by whole components ("/a/b" is not below "/a/bc"
// nor "/ab"); none when the path lies elsewhere or is the folder itself.
std::optional<fs::path> path_below(const fs::path& folder, const fs::path& path) {
  const fs::path outer = folder.lexically_normal();
  const fs::path inner = path.lexically_normal();
  auto part = inner.begin();
  for (const fs::path& name : outer) {
    if (name.empty()) continue;  // after a trailing separator
    if (part == inner.end() || *part != name) return std::nullopt;
    ++part;
  }
  fs::path rest;
  for (; part != inner.end(); ++part) {
    if (!part->empty()) rest /= *part;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

bool holds_non_folder(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

// The session's System keeps its data in the new folder. After a migration its open archives
// and files follow (the old folder may be gone); after an in-place switch they stay, so the
// title never writes what it holds over saves of the other folder. A dump inside the old folder
// is followed when the same file is in the new one (a migration copied it).
void repoint_session(Session& session, const std::optional<fs::path>& old_folder,
                     const fs::path& new_folder, bool migrated) {
  core::System& system = *session.system;
  system.config.data_dir = new_folder;
  fs::path root = core::services::fs::fs_storage_root(new_folder);
  if (migrated) {
    system.service_states.fs.move_storage_root(std::move(root));
  } else {
    system.service_states.fs.storage_root = std::move(root);
  }
  if (!old_folder) return;
  const std::optional<fs::path> relative = path_below(*old_folder, session.path);
  if (!relative) return;
  fs::path moved = new_folder / *relative;
  if (holds_non_folder(moved)) session.path = std::move(moved);
}

}  // namespace

void App::apply_location(storage::StorageLocation new_location, bool migrated) {
  const std::optional<fs::path> old_folder = data_dir;
  location = std::move(new_location);
  data_dir = location.data_dir;
  storage::set_active_mode(location.mode);
  storage::set_settings_path(location.settings_path);
  // Standard mode leaves the pipeline caches at the renderer's own place.
  if (location.mode != storage::StorageMode::Standard && data_dir) {
    gpu::set_pipeline_folder(*data_dir / "cache" / "pipelines");
  } else {
    gpu::set_pipeline_folder(std::nullopt);
  }
  // A running scan's result belongs to the old folder: its receiver goes with the old state.
  library = LibraryState(data_dir, library.scanner());
  ui.storage.adopt_location(location);
  refresh_mods();

  if (data_dir) {
    if (migrated) {
      data_dir_pending = false;
      log::open_log_file(*data_dir);
      log_file_open = true;
    }
    if (session) repoint_session(*session, old_folder, *data_dir, migrated);
  }

  if (location.mode == storage::StorageMode::Portable) {
    spawn_leftover_scan();
  } else {
    ui.leftover_result = storage::LeftoverMeasure{};
    ui.leftover_scan_running = false;
    ui.leftover_offer = false;
    leftover_scan.reset();
  }
}

}  // namespace velmor::app
