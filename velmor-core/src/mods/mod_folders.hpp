// Which mod folders of a title are active, and what lies in one of them. Entries of a mod
// folder are looked at without following symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor::core::mods {

// True when the path is a folder (not a link) that lists at least one entry.
[[nodiscard]] bool dir_has_entries(const std::filesystem::path& folder);

// "exheader.bin" at the top of the mod folder, else in its "exefs", when it is a file.
[[nodiscard]] std::optional<std::filesystem::path> mod_exheader_path(
    const std::filesystem::path& mod_dir);

// `name` ("code.bin", "code.ips" or "code.bps") in the mod folder's "exefs", else at its top,
// when it is a file.
[[nodiscard]] std::optional<std::filesystem::path> mod_code_file(
    const std::filesystem::path& mod_dir, std::string_view name);

// The active mod folders, highest priority first: the library folders of the manifest's
// enabled mods in its order, then the title's mods root when it is a folder.
[[nodiscard]] std::vector<std::filesystem::path> active_mod_dirs(
    const std::filesystem::path& data_dir, std::uint64_t title_id);

// True when an active mod folder holds RomFS files, a code replacement or patch, or an
// extended header; textures alone do not count.
[[nodiscard]] bool mods_change_game(const std::filesystem::path& data_dir, std::uint64_t title_id);

// What lies loose in the mods root.
struct ModContentFlags {
  bool texture_packs = false;  // entries in `textures`
  bool exheader = false;       // RomFS, ExeFS, code or an `exheader.bin`

  bool operator==(const ModContentFlags&) const = default;
};

[[nodiscard]] ModContentFlags mod_content_flags(const std::filesystem::path& data_dir,
                                                std::uint64_t title_id);

}  // namespace velmor::core::mods
