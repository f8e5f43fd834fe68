// What a mod package's folders hold, as the installer looks at them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::mod_manager {

struct ModDirEntry {
  std::string name;  // UTF-8
  std::filesystem::path path;
  bool is_dir = false;  // links followed; unreadable metadata counts as a file

  bool operator==(const ModDirEntry&) const = default;
};

// The folder's entries sorted by their ASCII-lower-cased names (a prefix first, ties in byte
// order), without unreadable entries, names that are not UTF-8, "__MACOSX", ".DS_Store" and
// "._" files. An unreadable folder lists nothing.
[[nodiscard]] std::vector<ModDirEntry> list_mod_dir(const std::filesystem::path& folder);

// The pieces of a mod package the installer copies into its layout.
struct DetectedMod {
  std::vector<std::filesystem::path> code_files;  // code.bin, code.ips, code.bps as found
  std::optional<std::filesystem::path> textures;
  std::optional<std::filesystem::path> romfs;
  std::optional<std::filesystem::path> romfs_ext;
  std::optional<std::filesystem::path> exefs;
  std::optional<std::filesystem::path> exheader;
  // The content root itself is the texture pack or the RomFS, and code files or an exheader lie
  // at its top: its copy leaves them out.
  bool skip_code_files = false;

  bool operator==(const DetectedMod&) const = default;
};

// Where the package's content starts (through at most 12 single wrapper folders) and what it
// holds; the error text names the top-level entries when nothing is recognised.
[[nodiscard]] base::Result<DetectedMod, std::string> detect_mod_structure(
    const std::filesystem::path& folder);

// The pieces of one level, the first find of each kind kept; "load", "mods" and "luma/titles"
// are looked into.
void scan_mod_level(const std::filesystem::path& folder, DetectedMod& result);

// The folder's only entry when that is a title id folder and no wanted file lies beside it,
// else the folder itself.
[[nodiscard]] std::filesystem::path descend_title_id_folder(const std::filesystem::path& folder);

// A "pack.json" or "tex1_*.png" within 8 folders below.
[[nodiscard]] bool looks_like_texture_pack(const std::filesystem::path& folder,
                                           std::uint32_t depth);

// A game folder at the top, or a game asset file within 4 folders below.
[[nodiscard]] bool looks_like_romfs(const std::filesystem::path& folder);
[[nodiscard]] bool has_game_asset_files(const std::filesystem::path& folder, std::uint32_t depth);

// Read-me, licence, system and link files: never the start of content (they still travel with
// it).
[[nodiscard]] bool is_junk_file_name(std::string_view name);
// A file whose name is not junk.
[[nodiscard]] bool keep_wanted_entry(const ModDirEntry& entry);
// Exactly 16 hexadecimal digits of either case.
[[nodiscard]] bool is_title_id_name(std::string_view name);

}  // namespace velmor::mod_manager
