// Loading settings.toml: lenient reading, migrations of older files, the ".bad" copy.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "velmor/src/settings/settings.hpp"

namespace velmor::settings {

struct LoadedSettings {
  Settings settings;
  // The warning for an unreadable file, which Settings::load_from logs.
  std::optional<std::string> warning;
};

// Reads a file as Settings::load_from does, handing back the warning instead of logging it.
[[nodiscard]] LoadedSettings read_settings_file(const std::filesystem::path& path);

// Brings older files forward; `keys_present` holds the file's top-level keys, absent when they
// could not be had (every key then counts as absent).
void apply_migrations(Settings& settings, const std::set<std::string, std::less<>>* keys_present);

}  // namespace velmor::settings
