// The mods page's edits of a title's library: enabling, reordering and removing installed mods,
// and turning the loose content of the mods root into library entries. Each one loads, changes
// and saves mods.json under the process-wide manifest lock, on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"

namespace velmor::mod_manager {

// Deletes an installed mod's folder; nothing, or the system's reason it is still there.
using FolderDeleter = std::function<std::error_code(const std::filesystem::path& folder)>;

// The deleter of `remove_installed_mod`: the whole tree, a link itself and never its target.
[[nodiscard]] std::error_code delete_mod_folder(const std::filesystem::path& folder);

// The first entry with the id (byte for byte) enabled or disabled; always saved. A copy of it.
[[nodiscard]] base::Result<core::mods::ModEntry, std::string> set_mod_enabled(
    const std::filesystem::path& data_dir, std::uint64_t title_id, std::string_view id,
    bool enabled);

// Moves the first entry with the id by `delta` places, kept inside the list. Whether it moved;
// nothing is written when it did not.
[[nodiscard]] base::Result<bool, std::string> move_mod_by(const std::filesystem::path& data_dir,
                                                          std::uint64_t title_id,
                                                          std::string_view id, std::int64_t delta);

// As `move_mod_by` with the delta that takes the entry to `position`, on the one manifest read.
[[nodiscard]] base::Result<bool, std::string> move_mod_to(const std::filesystem::path& data_dir,
                                                          std::uint64_t title_id,
                                                          std::string_view id,
                                                          std::uint64_t position);

// Takes the first entry with the id out of the list and deletes its library folder; a folder
// that cannot go leaves mods.json as it was. The removed entry.
[[nodiscard]] base::Result<core::mods::ModEntry, std::string> remove_installed_mod(
    const std::filesystem::path& data_dir, std::uint64_t title_id, std::string_view id,
    const FolderDeleter& deleter = delete_mod_folder);

// A loose textures folder becomes one texture-pack entry, the loose game content one "Imported
// Game Mod" entry, both appended. The new entries; none when nothing lies loose.
[[nodiscard]] base::Result<std::vector<core::mods::ModEntry>, std::string>
move_loose_mods_to_library(const std::filesystem::path& data_dir, std::uint64_t title_id);

// folder/name for each name that is a file (links followed), in the names' order.
[[nodiscard]] std::vector<std::filesystem::path> collect_existing_files(
    const std::filesystem::path& folder, std::span<const std::string_view> names);

}  // namespace velmor::mod_manager
