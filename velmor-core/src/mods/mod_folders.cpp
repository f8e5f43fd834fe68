// The active mod folders and the lookups inside one of them.
#include "velmor-core/src/mods/mod_folders.hpp"

#include "velmor-base/src/files.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"

namespace velmor::core::mods {
namespace {

// Turns a title's manifest and mods root into an ordered list of folders, and answers what lies in
// them. The lookups rest on a check of the entry's own kind, where an entry whose kind can't be
// had counts as absent. One question walks the active folders in order and stops at the first hit,
// while the content flags look at the mods root alone.
bool is_kind(const std::filesystem::path& path, base::FolderEntryKind kind) {
  const auto found = base::entry_kind(path);
  return found && *found == kind;
}

std::optional<std::filesystem::path> file_at(std::filesystem::path path) {
  if (is_kind(path, base::FolderEntryKind::File)) return path;
  return std::nullopt;
}

// `name` in the mod's "exefs", which must be a folder itself, not a link out of the mod.
std::optional<std::filesystem::path> file_in_exefs(const std::filesystem::path& mod_dir,
                                                   std::string_view name) {
  const std::filesystem::path exefs = mod_dir / "exefs";
  if (!is_kind(exefs, base::FolderEntryKind::Folder)) return std::nullopt;
  return file_at(exefs / name);
}

}  // namespace

// A folder that can't be listed counts as empty.
bool dir_has_entries(const std::filesystem::path& folder) {
  if (!is_kind(folder, base::FolderEntryKind::Folder)) return false;
  const auto entries = base::list_folder(folder);
  return entries && !entries->empty();
}

std::optional<std::filesystem::path> mod_exheader_path(const std::filesystem::path& mod_dir) {
  if (auto top = file_at(mod_dir / "exheader.bin")) return top;
  return file_in_exefs(mod_dir, "exheader.bin");
}

// The order is the reverse of mod_exheader_path: with both "code.ips" and "exefs/code.ips"
// present, the one in "exefs" wins.
std::optional<std::filesystem::path> mod_code_file(const std::filesystem::path& mod_dir,
                                                   std::string_view name) {
  if (auto in_exefs = file_in_exefs(mod_dir, name)) return in_exefs;
  return file_at(mod_dir / name);
}

// The push order is the priority, which callers such as find_mod_exheader rely on when they take
// the first match. With a enabled, b disabled and c enabled, the result is a, c, then the root.
std::vector<std::filesystem::path> active_mod_dirs(const std::filesystem::path& data_dir,
                                                   std::uint64_t title_id) {
  std::vector<std::filesystem::path> dirs;
  for (const ModEntry& entry : ModManifest::load(data_dir, title_id).mods) {
    if (entry.enabled) dirs.push_back(mod_library_entry_dir(data_dir, title_id, entry.id));
  }
  std::filesystem::path root = mods_root(data_dir, title_id);
  if (is_kind(root, base::FolderEntryKind::Folder)) dirs.push_back(std::move(root));
  return dirs;
}

// An empty "romfs" folder doesn't count, since its entries are asked for and not the folder
// itself.
bool mods_change_game(const std::filesystem::path& data_dir, std::uint64_t title_id) {
  for (const std::filesystem::path& dir : active_mod_dirs(data_dir, title_id)) {
    if (dir_has_entries(dir / "romfs") || dir_has_entries(dir / "romfs_ext")) return true;
    for (const std::string_view name : {"code.bin", "code.ips", "code.bps"}) {
      if (mod_code_file(dir, name)) return true;
    }
    if (mod_exheader_path(dir)) return true;
  }
  return false;
}

ModContentFlags mod_content_flags(const std::filesystem::path& data_dir, std::uint64_t title_id) {
  const std::filesystem::path root = mods_root(data_dir, title_id);
  ModContentFlags flags;
  flags.texture_packs = dir_has_entries(root / "textures");
  // An "exheader.bin" inside "exefs" already counts through that folder's entries, so only the one
  // at the top is asked for by name.
  flags.exheader = dir_has_entries(root / "romfs") || dir_has_entries(root / "romfs_ext") ||
                   dir_has_entries(root / "exefs") || mod_code_file(root, "code.bin") ||
                   mod_code_file(root, "code.ips") || mod_code_file(root, "code.bps") ||
                   is_kind(root / "exheader.bin", base::FolderEntryKind::File);
  return flags;
}

}  // namespace velmor::core::mods
