// Resolving the data folder of this run and the folders of the other modes.
#include "velmor/src/storage/storage_location.hpp"

#include <cstdlib>
#include <system_error>

#include "velmor/src/storage/paths.hpp"

namespace velmor::storage {
namespace {

// A variable set to an empty string counts as unset, so callers fall through to their next source
// instead of building a path from "".
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Anything whose metadata can be read, links followed.
bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload reports a failed lookup, such as a denied folder, through ec instead
  // of throwing; it then counts as not there.
  return std::filesystem::exists(p, ec) && !ec;
}

// Links are followed, and a plain file gives false, so a file merely named "portable" does not
// select Portable mode.
bool is_folder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) && !ec;
}

OptionalPath joined(const OptionalPath& dir, std::string_view name) {
  if (!dir) return std::nullopt;
  return *dir / name;
}

}  // namespace

std::string_view label(StorageMode mode) {
  switch (mode) {
    case StorageMode::Standard:
      return "Standard (AppData / System)";
    case StorageMode::Portable:
      return "Portable / Local (next to app)";
    case StorageMode::Custom:
      return "Custom (--data folder)";
  }
  // Reached only by a value outside the three enumerators.
  return "Standard (AppData / System)";
}

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

OptionalPath standard_data_dir(const Environment& env) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const auto xdg = non_empty(env, "XDG_DATA_HOME")) {
    const std::filesystem::path dir(*xdg);
    // A relative value does not end the search: "relative/dir" falls through to HOME below.
    if (dir.is_absolute()) return dir / "velmor";
  }
  if (const auto home = non_empty(env, "HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "velmor";
  }
  return std::nullopt;
}

StorageLocation resolve_location(const OptionalPath& data_override, bool force_portable,
                                 const OptionalPath& exe_path, const Environment& env) {
  StorageLocation location;
  const auto data_env = non_empty(env, DATA_DIR_ENV);
  // Both Standard folders are filled in whatever mode wins, because switch_target() and
  // storage_roots() need them in a Portable run too.
  location.appdata_dir = standard_data_dir(env);
  location.system_dir = standard_data_dir(env);
  // A bare file name such as "velmor" has no parent. The three fields below are set together or
  // not at all, so testing portable_dir later also covers portable_marker.
  if (exe_path && exe_path->has_parent_path() && !exe_path->parent_path().empty()) {
    location.exe_dir = exe_path->parent_path();
    location.portable_dir = *location.exe_dir / PORTABLE_DIR;
    location.portable_marker = *location.exe_dir / PORTABLE_MARKER;
  }

  // The folder is taken as given: not made absolute, created or checked here.
  const auto custom = [&](const std::filesystem::path& dir) {
    location.mode = StorageMode::Custom;
    location.data_dir = dir;
    location.settings_path = dir / SETTINGS_FILE;
    location.forced = true;
  };
  if (data_override) {
    custom(*data_override);
  } else if (data_env) {
    custom(std::filesystem::path(*data_env));
  } else if (location.portable_dir &&
             (force_portable || metadata_readable(*location.portable_marker) ||
              is_folder(*location.portable_dir))) {
    location.mode = StorageMode::Portable;
    location.data_dir = location.portable_dir;
    location.settings_path = *location.portable_dir / SETTINGS_FILE;
    // A marker or folder found on disk selects the mode without fixing it; only the flag does,
    // even when the marker exists as well.
    location.forced = force_portable;
  } else {
    location.mode = StorageMode::Standard;
    location.data_dir = location.appdata_dir;
    // Reads system_dir, so it must come after the assignments above; absent when no user folder is
    // known.
    location.settings_path = location.standard_settings_path();
    location.forced = false;
  }
  return location;
}

std::optional<SwitchTarget> StorageLocation::switch_target() const {
  switch (mode) {
    case StorageMode::Standard:
      if (!portable_dir) return std::nullopt;
      return SwitchTarget{*portable_dir, true, *portable_dir / SETTINGS_FILE};
    case StorageMode::Portable: {
      // Both the folder and its settings file must be known, otherwise there is no Standard place
      // to offer.
      const auto settings = standard_settings_path();
      if (!appdata_dir || !settings) return std::nullopt;
      return SwitchTarget{*appdata_dir, false, *settings};
    }
    case StorageMode::Custom:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> StorageLocation::storage_roots() const {
  std::vector<std::filesystem::path> roots;
  const auto add = [&](const OptionalPath& dir) {
    if (!dir) return;
    // The first occurrence is kept, so the order stays Standard, then portable. With both Standard
    // fields at /xdg/velmor, the second is dropped.
    for (const auto& root : roots) {
      if (paths_equal(root, *dir)) return;
    }
    roots.push_back(*dir);
  };
  add(appdata_dir);
  add(system_dir);
  add(portable_dir);
  return roots;
}

OptionalPath StorageLocation::standard_settings_path() const {
  if (system_dir) return *system_dir / SETTINGS_FILE;
  return joined(appdata_dir, SETTINGS_FILE);
}

OptionalPath current_exe_path() {
  std::error_code ec;
  // The link follows the running file, so after a rename it yields the new name; callers needing
  // the original path must ask beforehand.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace velmor::storage
