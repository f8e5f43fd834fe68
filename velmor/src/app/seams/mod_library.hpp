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
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"

namespace velmor::app::seams {

using ModEntry = core::mods::ModEntry;
using ModManifest = core::mods::ModManifest;
// The loose textures and the loose game content of the mods root.
using ModContentFlags = core::mods::ModContentFlags;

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

}  // namespace velmor::app::seams
