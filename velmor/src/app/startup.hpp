// Start-up between the command line and the application record: the data folder, the
// settings, the port's first-launch defaults, the title of this run, the console identity,
// the log file, what an unfinished import left and the old saves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velmor/src/app/command_line.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace velmor::app {

struct StartUp {
  storage::StorageLocation location;
  std::optional<std::filesystem::path> data_dir;
  settings::Settings settings;
  std::optional<std::string> rom;  // the title of this run
  bool first_launch_defaults = false;
  // A first Standard start with nothing on disk yet: nothing is written until setup.
  bool data_dir_pending = false;
  bool log_file_open = false;
};

// Sets the port's first-launch choices unless the stored file says they were applied; answers
// whether it did.
bool apply_port_defaults(settings::Settings& settings, bool settings_file_exists);

// The imported copy of the game in the data folder, when there is one.
[[nodiscard]] std::optional<std::filesystem::path> find_imported_game(
    const std::filesystem::path& data_dir);

// The title of this run: the command line's, then (port mode) `rom_path` when it names a
// regular file, then (port mode) the imported copy.
[[nodiscard]] std::optional<std::string> choose_rom(
    const CommandLine& args, const settings::Settings& settings,
    const std::optional<std::filesystem::path>& data_dir, bool port_mode);

// Whether this is a first Standard start with neither a settings file nor a data folder.
[[nodiscard]] bool first_start_pending(bool settings_file_exists,
                                       const std::optional<std::filesystem::path>& data_dir);

// "storage mode: <label> (data=<folder>, settings=<file>)", "none" for what is unknown.
[[nodiscard]] std::string storage_report(const storage::StorageLocation& location);

// Every step in order, from resolving the data folder to the storage report. `cwd_user` is the
// folder of old saves to copy once.
[[nodiscard]] StartUp start_up(const CommandLine& args, bool apply_defaults, bool port_mode,
                               const storage::Environment& env,
                               const std::filesystem::path& cwd_user = "user");

}  // namespace velmor::app
