// The title's installed mods as the mods page reads and edits them: the manifest, the content
// flags and the library edits. The application holds them as replaceable functions; a build
// without the mod library has its stand-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::app::seams {

// One installed mod of `mods.json`; its folder in the library is named by `id`.
struct ModEntry {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string author;
  std::string version;
  std::string description;
  std::string source_url;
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
};

// What the title's mods hold.
struct ModContentFlags {
  bool texture_packs = false;
  bool exheader = false;  // an `exheader.bin`

  bool operator==(const ModContentFlags&) const = default;
};

struct ModLibrary {
  // A missing or unreadable file gives an empty list.
  std::function<ModManifest(const std::filesystem::path& data_dir, std::uint64_t title_id)>
      load_manifest;
  std::function<ModContentFlags(const std::filesystem::path& data_dir, std::uint64_t title_id)>
      content_flags;
  // The installed mod's folder.
  std::function<std::filesystem::path(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                      std::string_view id)>
      entry_dir;
  // The changed entry, or the error's text as it is shown.
  std::function<base::Result<ModEntry, std::string>(const std::filesystem::path& data_dir,
                                                    std::uint64_t title_id, std::string_view id,
                                                    bool enabled)>
      set_enabled;
  // Whether the mod moved to the position (false: it stands there already).
  std::function<base::Result<bool, std::string>(const std::filesystem::path& data_dir,
                                                std::uint64_t title_id, std::string_view id,
                                                std::uint64_t position)>
      move_to;
  // The removed entry.
  std::function<base::Result<ModEntry, std::string>(const std::filesystem::path& data_dir,
                                                    std::uint64_t title_id, std::string_view id)>
      remove;
  // The entries made from the loose content of the mods root; possibly none.
  std::function<base::Result<std::vector<ModEntry>, std::string>(
      const std::filesystem::path& data_dir, std::uint64_t title_id)>
      move_loose_to_library;
};

// The entry folder is `library/<id>` in the title's mods root; the rest are stand-ins: no mods
// listed, no content, and every edit answers that the mod library is not built in.
[[nodiscard]] ModLibrary stand_in_mod_library();

}  // namespace velmor::app::seams
