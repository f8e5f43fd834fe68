// Loading and saving settings.toml.
#include "velmor/src/settings/settings_file.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/settings/settings_reader.hpp"
#include "velmor/src/storage/paths.hpp"
#include "velmor/src/storage/replace_file.hpp"
#include "velmor/src/storage/storage_state.hpp"

namespace velmor::settings {
namespace {

// Loads the settings file into a Settings record and writes it back. Loading takes the bytes,
// parses them and then migrates older keys, in that order, because the migrations need to know
// which keys the file held. A file that is missing or not UTF-8 gives the defaults without a
// warning, while text the parser refuses gives the defaults, a ".bad" copy and a warning. load and
// save take their path from storage and leave the disk alone when it has none.
log::Logger& settings_log() {
  static auto& logger = log::logger("velmor::settings");
  return logger;
}

// The whole file, absent when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

void apply_migrations(Settings& s, const std::set<std::string, std::less<>>* keys_present) {
  const auto present = [&](std::string_view key) {
    return keys_present != nullptr && keys_present->contains(key);
  };
  // A file with fullscreen = true and no window_mode becomes Borderless. When window_mode is
  // present it wins: fullscreen = true beside "windowed" ends as Windowed, and the line below
  // turns fullscreen back to false.
  const bool fullscreen_only = s.fullscreen && !present("window_mode");
  if (fullscreen_only) s.window_mode = WindowMode::Borderless;
  s.fullscreen = fullscreen_only || s.window_mode != WindowMode::Windowed;

  // The key's presence decides, not its value: a file that says false here keeps Console.
  if (!present("widescreen_default_migrated")) {
    if (s.top_shape == TopShape::Console) s.top_shape = TopShape::Wide16x9;
    s.widescreen_default_migrated = true;
  }

  const auto split = [&](bool old, std::string_view air_key, bool& air, std::string_view land_key,
                         bool& land) {
    // Either new key in the file blocks both halves, so an old true beside only the land key
    // leaves the air value as it was read.
    if (old && !present(air_key) && !present(land_key)) air = land = true;
  };
  split(s.invert_aim_x, "invert_air_aim_x", s.invert_air_aim_x, "invert_land_aim_x",
        s.invert_land_aim_x);
  split(s.invert_aim_y, "invert_air_aim_y", s.invert_air_aim_y, "invert_land_aim_y",
        s.invert_land_aim_y);
  split(s.pad_invert_x, "pad_invert_air_x", s.pad_invert_air_x, "pad_invert_land_x",
        s.pad_invert_land_x);
  split(s.pad_invert_y, "pad_invert_air_y", s.pad_invert_air_y, "pad_invert_land_y",
        s.pad_invert_land_y);
}

LoadedSettings read_settings_file(const std::filesystem::path& path) {
  const auto text = read_text(path);
  if (!text) return {};
  auto read = read_settings_text(*text);
  if (!read) {
    // The unreadable file stays in place until the next save; the copy is kept for the user.
    std::filesystem::path bad = path;
    // Swaps ".toml" for ".toml.bad", so settings.toml gives settings.toml.bad.
    bad.replace_extension("toml.bad");
    std::error_code ec;
    std::filesystem::copy_file(path, bad, std::filesystem::copy_options::overwrite_existing, ec);
    return {Settings{}, fmt::format("could not read {}, {}, using the defaults, it is kept as {}",
                                    path.string(), read.error(), bad.string())};
  }
  apply_migrations(read->settings, &read->keys_present);
  return {std::move(read->settings), std::nullopt};
}

Settings Settings::load_from(const std::filesystem::path& path) {
  auto loaded = read_settings_file(path);
  if (loaded.warning) settings_log().warn("{}", *loaded.warning);
  return std::move(loaded.settings);
}

Settings Settings::load() {
  const auto path = storage::settings_path();
  if (!path) return Settings{};
  return load_from(*path);
}

base::Status<std::string> Settings::write_to(const std::filesystem::path& path) const {
  // The text is complete before the file is touched, so a value that cannot be written leaves the
  // old file as it was.
  VELMOR_TRY(const std::string text, to_file_text());
  return storage::replace_file(path, text);
}

void Settings::save() const {
  const auto path = storage::settings_path();
  if (!path) return;
  if (auto written = write_to(*path); !written) {
    settings_log().warn("could not save the settings to {}, {}", path->string(), written.error());
  }
}

void Settings::rebase_rom_path(const std::filesystem::path& old_root,
                               const std::filesystem::path& new_root) {
  if (!rom_path) return;
  const std::filesystem::path root = storage::normalize_path(old_root);
  const std::filesystem::path rom = storage::normalize_path(*rom_path);
  std::vector<std::filesystem::path> root_parts;
  for (const auto& part : root) {
    if (!part.empty()) root_parts.push_back(part);
  }
  auto it = rom.begin();
  // Whole components are compared, so /old does not match /older/a.3ds. With /old moved to /new,
  // /old/games/a.3ds leaves games/a.3ds and becomes /new/games/a.3ds.
  for (const auto& part : root_parts) {
    while (it != rom.end() && it->empty()) ++it;
    if (it == rom.end() || *it != part) return;
    ++it;
  }
  std::filesystem::path rest;
  for (; it != rom.end(); ++it) {
    if (!it->empty()) rest /= *it;
  }
  // A rom_path equal to the old root stays unchanged.
  if (rest.empty()) return;
  rom_path = new_root / rest;
}

void Settings::set_enhancement(std::uint64_t title_id, std::string_view name, bool on) {
  auto& names = enhancements[fmt::format("{:016X}", title_id)];
  // Removing first keeps a name at most once and moves it to the end when it is switched on again.
  // Switching off keeps the title's entry, even with an empty list.
  std::erase(names, name);
  if (on) names.emplace_back(name);
}

}  // namespace velmor::settings
