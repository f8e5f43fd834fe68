// Save-state slot files of the running title.
#include "velmor/src/app/state_slots.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Writes the snapshot over the slot; the system's error text on failure.
base::Status<std::string> write_slot(const std::filesystem::path& path, base::Bytes bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(made.message());
  // The temporary is synced before it is renamed over the slot, and the folder after: a crash
  // leaves the old slot or the new one, never an empty file in its place.
  if (auto written = base::write_file_replacing(path, bytes, folder / "state.new"); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

// The largest state is about 270 MiB; a slot file past this is no state of ours.
constexpr std::uint64_t SLOT_FILE_MOST = std::uint64_t{512} << 20;

// The whole file, or the errno of the failure.
base::Result<std::vector<std::uint8_t>, int> read_slot(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() > SLOT_FILE_MOST) return std::unexpected(EFBIG);
  std::vector<std::uint8_t> bytes(file->size());
  if (file->pread_full(0, bytes) != bytes.size()) return std::unexpected(EIO);
  return bytes;
}

void show_toast(App& app, std::string text) {
  app.ui.toast = std::move(text);
  app.ui.toast_at = app.platform.clock->now();
}

}  // namespace

std::optional<std::filesystem::path> state_slot_path(const App& app, std::uint8_t slot) {
  if (!app.session || !app.data_dir) return std::nullopt;
  const std::optional<std::uint64_t> title_id = app.session->title_id();
  if (!title_id) return std::nullopt;
  return *app.data_dir / "states" / fmt::format("{:016X}", *title_id) /
         fmt::format("{}.state", slot);
}

Snapshots system_snapshots() {
  return {
      .save = [](core::System& system) { return system.save_state(); },
      .load = [](core::System& system, base::Bytes bytes) { return system.load_state(bytes); },
  };
}

void save_state_slot(App& app, const Snapshots& snapshots) {
  const std::uint8_t slot = app.ui.state_slot;
  const std::optional<std::filesystem::path> path = state_slot_path(app, slot);
  if (!path || !app.session) return;
  const Instant started = app.platform.clock->now();
  const auto snapshot = snapshots.save(*app.session->system);
  const base::Status<std::string> saved =
      snapshot ? write_slot(*path, *snapshot) : std::unexpected(snapshot.error());
  const Instant now = app.platform.clock->now();
  if (saved) {
    log::logger("velmor").info("saved the state to {} in {}", path->string(),
                               base::format_duration(time_between(started, now)));
    show_toast(app, fmt::format("Saved to slot {}", slot));
  } else {
    log::logger("velmor").warn("could not save the state to {}, {}", path->string(), saved.error());
    app.ui.notice = fmt::format("The state could not be saved, {}", saved.error());
  }
  // The time spent here is not caught up with extra frames.
  app.next_frame_at = now;
}

void load_state_slot(App& app, const Snapshots& snapshots) {
  const std::uint8_t slot = app.ui.state_slot;
  const std::optional<std::filesystem::path> path = state_slot_path(app, slot);
  if (!path || !app.session) return;
  Session& session = *app.session;
  const auto bytes = read_slot(*path);
  if (!bytes && bytes.error() == ENOENT) {
    app.ui.notice = fmt::format("Slot {} has no state saved.", slot);
  } else if (!bytes) {
    const std::string why = system_text(bytes.error());
    log::logger("velmor").warn("could not read the state in {}, {}", path->string(), why);
    app.ui.notice = fmt::format("The state could not be read, {}", why);
  } else if (auto loaded = snapshots.load(*session.system, *bytes); !loaded) {
    log::logger("velmor").warn("could not load the state from {}, {}", path->string(),
                               loaded.error());
    app.ui.notice = fmt::format("The state could not be loaded, {}.", loaded.error());
  } else {
    log::logger("velmor").info("loaded the state from {}", path->string());
    session.aim.frames_since_mode = 0xFFFFFFFF;
    session.aim.game_mode = 0;
    app.sprint_state.clear();
    show_toast(app, fmt::format("Loaded slot {}", slot));
    app.ui.paused = false;
    if (app.audio) app.audio->clear();
  }
  app.next_frame_at = app.platform.clock->now();
}

void App::save_state_slot() {
  app::save_state_slot(*this, system_snapshots());
}

void App::load_state_slot() {
  app::load_state_slot(*this, system_snapshots());
}

}  // namespace velmor::app
