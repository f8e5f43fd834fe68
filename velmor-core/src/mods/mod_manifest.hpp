// A title's installed mods: `mods.json` in the mods root, the mods in priority order with their
// folders in the root's `library`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::core::mods {

// One installed mod; its folder in the library is named by `id`.
struct ModEntry {
  std::string id{};
  std::string name{};
  bool enabled = true;
  std::string author{};
  std::string version{};
  std::string description{};
  std::string source_url{};
  bool has_textures = false;
  bool has_romfs = false;
  bool has_exefs = false;  // code or an extended header
  std::uint64_t file_count = 0;
  std::uint64_t size_bytes = 0;
  std::uint64_t installed_at_unix = 0;

  bool operator==(const ModEntry&) const = default;
};

// The title's `mods.json`: the installed mods, highest priority first.
struct ModManifest {
  std::uint32_t version = 1;
  std::vector<ModEntry> mods;

  bool operator==(const ModManifest&) const = default;

  // Never fails: a missing file is the empty manifest, silently; one that can't be read or
  // parsed is the empty manifest with a warning. Entries whose library folder is not a folder
  // (links followed), or whose id is no plain folder name, are left out.
  [[nodiscard]] static ModManifest load(const std::filesystem::path& data_dir,
                                        std::uint64_t title_id);

  // As `load`, for a load that a save follows: a file that exists but cannot be parsed is first
  // kept as "mods.json.bad", so the save never writes over a list that could not be read.
  [[nodiscard]] static ModManifest load_for_change(const std::filesystem::path& data_dir,
                                                   std::uint64_t title_id);

  // Writes the whole manifest through `mods.json.tmp`, creating the mods root first.
  [[nodiscard]] static base::Status<std::string> save(const std::filesystem::path& data_dir,
                                                      std::uint64_t title_id,
                                                      const ModManifest& manifest);
};

// True when the id is one plain folder name: not empty, "." or "..", and without a path
// separator, drive colon or NUL, so it can name nothing outside the library.
[[nodiscard]] bool is_plain_mod_id(std::string_view id);

// The manifest as it is written: two spaces a level, no final newline; a text that is not
// UTF-8 fails.
[[nodiscard]] base::Result<std::string, std::string> manifest_text(const ModManifest& manifest);

}  // namespace velmor::core::mods
