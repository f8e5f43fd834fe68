// The start-up steps in their fixed order.
#include "velmor/src/app/startup.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor/src/app/console_id.hpp"
#include "velmor/src/app/setup_import.hpp"
#include "velmor/src/app/user_saves.hpp"
#include "velmor/src/storage/storage_state.hpp"

namespace velmor::app {

namespace fs = std::filesystem;

// Works out where the program stores its data, loads the settings, chooses the dump to boot and
// prepares the data folder. start_up runs the other functions in an order that matters: the
// settings path must be set before the settings are loaded, and these decide the dump. On a first
// start without a dump the data folder stays pending, and the steps that write into it are left
// out. Port defaults overwrite the settings when their file is missing or not marked as having
// them.
bool apply_port_defaults(settings::Settings& settings, bool settings_file_exists) {
  if (settings.qel_defaults_applied && settings_file_exists) return false;
  settings.layout = settings::LayoutSetting::Auto;
  settings.resolution = 3;
  settings.anisotropy = 8;
  settings.scale = 3;
  settings.frame_interpolation = false;
  settings.show_controls = false;
  return true;
}

std::optional<fs::path> find_imported_game(const fs::path& data_dir) {
  // The order decides when several copies exist: with both a cci and a cia, the cci is taken.
  constexpr std::array<std::string_view, 4> EXTENSIONS = {"cci", "3ds", "cia", "cxi"};
  for (const auto extension : EXTENSIONS) {
    fs::path candidate = data_dir / "game" / fmt::format("cinderwing_vigilant.{}", extension);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> choose_rom(const CommandLine& args, const settings::Settings& settings,
                                      const std::optional<fs::path>& data_dir, bool port_mode) {
  // A dump from the command line wins and is not checked here, so a wrong path shows up only when
  // it is opened.
  if (args.rom) return args.rom;
  if (!port_mode) return std::nullopt;
  std::error_code ec;
  // A remembered file that has since gone is passed over in favour of the imported copy.
  if (settings.rom_path && fs::is_regular_file(*settings.rom_path, ec)) {
    return settings.rom_path->string();
  }
  if (data_dir) {
    if (auto imported = find_imported_game(*data_dir)) return imported->string();
  }
  return std::nullopt;
}

bool first_start_pending(bool settings_file_exists, const std::optional<fs::path>& data_dir) {
  if (settings_file_exists) return false;
  if (!data_dir) return true;
  std::error_code ec;
  // symlink_status looks at the link itself, so a data folder that is a dangling link counts as
  // existing.
  return !fs::exists(fs::symlink_status(*data_dir, ec));
}

std::string storage_report(const storage::StorageLocation& location) {
  const auto shown = [](const storage::OptionalPath& p) {
    return p ? p->string() : std::string("none");
  };
  return fmt::format("storage mode: {} (data={}, settings={})", storage::label(location.mode),
                     shown(location.data_dir), shown(location.settings_path));
}

StartUp start_up(const CommandLine& args, bool apply_defaults, bool port_mode,
                 const storage::Environment& env, const fs::path& cwd_user) {
  StartUp s;
  const storage::OptionalPath data_override =
      args.data ? storage::OptionalPath(fs::path(*args.data)) : std::nullopt;
  s.location =
      storage::resolve_location(data_override, args.portable, storage::current_exe_path(), env);
  storage::set_active_mode(s.location.mode);
  storage::set_settings_path(s.location.settings_path);
  // The GPU's pipeline-cache folder is set here once the hardware renderer has one.
  s.data_dir = s.location.data_dir;

  s.settings = settings::Settings::load();
  const bool file_exists = storage::settings_file_exists();
  if (apply_defaults) s.first_launch_defaults = apply_port_defaults(s.settings, file_exists);

  s.rom = choose_rom(args, s.settings, s.data_dir, port_mode);

  if (port_mode && !args.headless && !s.rom && s.location.mode == storage::StorageMode::Standard) {
    s.data_dir_pending = first_start_pending(file_exists, s.data_dir);
  }
  if (s.settings.console_id == 0) {
    s.settings.console_id = new_console_id();
    // An id of 0 means none was made yet. While the folder is pending, the new id stays in memory
    // only.
    if (!s.data_dir_pending) s.settings.save();
  }

  if (s.data_dir && !s.data_dir_pending) {
    log::open_log_file(*s.data_dir);
    // Runs before a setup worker of this process can be copying into the folder.
    remove_stale_import_copies(*s.data_dir / "game");
    copy_user_saves(*s.data_dir, cwd_user);
    s.log_file_open = true;
  }
  log::logger("velmor").info("{}", storage_report(s.location));
  return s;
}

}  // namespace velmor::app
