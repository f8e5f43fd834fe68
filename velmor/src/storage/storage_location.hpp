// The data folder of this run: the Standard, Portable and Custom storage modes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::storage {

using OptionalPath = std::optional<std::filesystem::path>;

enum class StorageMode : std::uint8_t { Standard = 0, Portable = 1, Custom = 2 };

[[nodiscard]] std::string_view label(StorageMode mode);

// Looks up an environment variable; absent when unset. Tests inject their own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The environment of the process.
[[nodiscard]] Environment process_environment();

inline constexpr std::string_view SETTINGS_FILE = "settings.toml";
inline constexpr std::string_view PORTABLE_DIR = "portable";
inline constexpr std::string_view PORTABLE_MARKER = "portable.txt";
inline constexpr std::string_view DATA_DIR_ENV = "PORTLIGHT_DATA";

// The portable marker's content (273 bytes); only the file's existence is ever looked at.
inline constexpr std::string_view PORTABLE_MARKER_TEXT =
    "Cinderwing: Vigilant Rurodiriro \u2014 Portable / Local mode marker.\n"
    "All game data, saves, cache, logs, and settings.toml are kept in the portable/ folder next "
    "to this app.\n"
    "To switch back to Standard mode, use Settings -> System -> Storage, or remove this file and "
    "portable/.\n";

// Where the other mode would keep the data.
struct SwitchTarget {
  std::filesystem::path dir;
  bool to_portable = false;
  std::filesystem::path settings_path;
};

struct StorageLocation {
  OptionalPath data_dir;  // absent only in Standard mode without a user data folder
  OptionalPath settings_path;
  OptionalPath exe_dir;
  OptionalPath portable_dir;     // exe_dir/portable
  OptionalPath portable_marker;  // exe_dir/portable.txt
  OptionalPath appdata_dir;      // the Standard data folder
  OptionalPath system_dir;       // the Standard settings folder; the same folder here
  bool forced = false;           // the mode is fixed for this launch
  StorageMode mode = StorageMode::Standard;

  [[nodiscard]] std::optional<SwitchTarget> switch_target() const;
  // The folders the clean-up jobs may delete, without repeats.
  [[nodiscard]] std::vector<std::filesystem::path> storage_roots() const;
  [[nodiscard]] OptionalPath standard_settings_path() const;

  bool operator==(const StorageLocation&) const = default;
};

// The Standard data folder: $XDG_DATA_HOME/velmor when that is an absolute path, else
// $HOME/.local/share/velmor; absent when neither is known.
[[nodiscard]] OptionalPath standard_data_dir(const Environment& env = process_environment());

// Decides the mode: --data, then PORTLIGHT_DATA (Custom); --portable, the marker or the portable
// folder next to the executable (Portable); else Standard. Never fails.
[[nodiscard]] StorageLocation resolve_location(const OptionalPath& data_override,
                                               bool force_portable, const OptionalPath& exe_path,
                                               const Environment& env = process_environment());

// The running executable's full path, absent when the platform cannot say.
[[nodiscard]] OptionalPath current_exe_path();

}  // namespace velmor::storage
