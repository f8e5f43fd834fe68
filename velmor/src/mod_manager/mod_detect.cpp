// Listing a mod package's folder, and finding where its content starts and what it holds.
#include "velmor/src/mod_manager/mod_detect.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::mod_manager {
namespace {

// Works out which folders and files of an unpacked mod package matter to the installer.
// detect_mod_structure first walks down through lone wrapper folders to a content root, then
// scan_mod_level fills one DetectedMod from the names it finds there. When that gives neither
// textures nor any RomFS piece, the root itself is tested as a texture pack and then as a RomFS
// tree. These steps read folders through list_mod_dir, whose sorted order decides which of several
// candidates is found first.
std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
  return lower;
}

// Compared with case intact, so ".ds_store" stays in the listing; is_junk_file_name later catches
// it, as it lowers the name first.
bool is_system_litter(std::string_view name) {
  return name == "__MACOSX" || name == ".DS_Store" || name.starts_with("._");
}

// The listing follows folder links, and a link may lead back to a parent; these limits are what
// ends the descent and both content searches then.
constexpr std::uint32_t MAX_DESCENT = 12;
constexpr std::uint32_t MAX_TEXTURE_DEPTH = 8;
constexpr std::uint32_t MAX_ASSET_DEPTH = 4;

// Entries must be lower case, because lookups pass a lowered name. Adding one means raising the
// array size too, or the code does not compile.
constexpr std::array<std::string_view, 19> GAME_FOLDERS = {
    "npc",    "info",   "menu",    "demo",    "doll",   "item",   "text",
    "font",   "sound",  "stage",   "movie",   "model",  "player", "effect",
    "script", "layout", "weapons", "effects", "message"};
constexpr std::array<std::string_view, 4> MOD_FOLDERS = {"romfs", "exefs", "textures", "romfs_ext"};
constexpr std::array<std::string_view, 8> ASSET_EXTENSIONS = {"zrc",   "arc",   "szs",   "bcstm",
                                                              "bcsar", "bclim", "bcfnt", "bcwav"};

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Names at which the descent stops. "load", "mods" and "luma" are absent, so a lone "load" is
// walked through like any wrapper and its "textures" is then found at the root.
bool is_content_folder_name(std::string_view lower) {
  return listed_in(GAME_FOLDERS, lower) || listed_in(MOD_FOLDERS, lower);
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The only folder of the listing when no wanted file lies beside it.
const ModDirEntry* only_folder(const std::vector<ModDirEntry>& entries) {
  const ModDirEntry* folder = nullptr;
  for (const ModDirEntry& e : entries) {
    // One wanted file makes this level content already, so stepping into the folder would lose
    // that file. Junk such as a read-me does not count.
    if (keep_wanted_entry(e)) return nullptr;
    if (e.is_dir) {
      if (folder != nullptr) return nullptr;
      folder = &e;
    }
  }
  return folder;
}

template <class T>
void set_once(std::optional<T>& slot, T value) {
  if (!slot) slot = std::move(value);
}

}  // namespace

bool is_junk_file_name(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  if (lower == "desktop.ini" || lower == ".ds_store" || lower == "thumbs.db") return true;
  // Prefixes win over extensions: "credits.arc" is junk here, although has_game_asset_files would
  // accept it.
  for (const std::string_view start : {"._", "readme", "license", "credits", "changelog"}) {
    if (lower.starts_with(start)) return true;
  }
  for (const std::string_view end : {".txt", ".md", ".url"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

bool keep_wanted_entry(const ModDirEntry& entry) {
  return !entry.is_dir && !is_junk_file_name(entry.name);
}

bool is_title_id_name(std::string_view name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::filesystem::path descend_title_id_folder(const std::filesystem::path& folder) {
  const std::vector<ModDirEntry> entries = list_mod_dir(folder);
  const ModDirEntry* only = only_folder(entries);
  // With two title id folders side by side only_folder gives null, so neither is chosen and the
  // parent is returned.
  if (only != nullptr && is_title_id_name(only->name)) return only->path;
  return folder;
}

bool looks_like_texture_pack(const std::filesystem::path& folder, std::uint32_t depth) {
  if (depth > MAX_TEXTURE_DEPTH) return false;
  const std::vector<ModDirEntry> entries = list_mod_dir(folder);
  for (const ModDirEntry& e : entries) {
    if (e.is_dir) continue;
    const std::string lower = ascii_lowered(e.name);
    if (lower == "pack.json" || (lower.starts_with("tex1_") && lower.ends_with(".png"))) {
      return true;
    }
  }
  // Subfolders come after all files of this level, so a match close to the top ends the search
  // before any deeper folder is read.
  for (const ModDirEntry& e : entries) {
    if (e.is_dir && looks_like_texture_pack(e.path, depth + 1)) return true;
  }
  return false;
}

bool has_game_asset_files(const std::filesystem::path& folder, std::uint32_t depth) {
  if (depth > MAX_ASSET_DEPTH) return false;
  for (const ModDirEntry& e : list_mod_dir(folder)) {
    if (e.is_dir) {
      if (has_game_asset_files(e.path, depth + 1)) return true;
      continue;
    }
    const std::size_t dot = e.name.rfind('.');
    // A name like ".arc" is a hidden file without an extension, not an asset.
    if (dot == std::string::npos || dot == 0) continue;
    if (listed_in(ASSET_EXTENSIONS, ascii_lowered(std::string_view(e.name).substr(dot + 1)))) {
      return true;
    }
  }
  return false;
}

bool looks_like_romfs(const std::filesystem::path& folder) {
  for (const ModDirEntry& e : list_mod_dir(folder)) {
    if (e.is_dir && listed_in(GAME_FOLDERS, ascii_lowered(e.name))) return true;
  }
  return has_game_asset_files(folder, 0);
}

void scan_mod_level(const std::filesystem::path& folder, DetectedMod& result) {
  // Entries arrive sorted by lowered name, so "load" is handled before "mods" and "romfs". A RomFS
  // inside "load/mods" therefore fills the slot first, and set_once ignores a "romfs" beside
  // "load".
  for (const ModDirEntry& e : list_mod_dir(folder)) {
    const std::string lower = ascii_lowered(e.name);
    if (e.is_dir) {
      if (lower == "mods") {
        const std::filesystem::path inner = descend_title_id_folder(e.path);
        scan_mod_level(inner, result);
        // Handles game folders lying directly under "mods" or its title id folder, as in
        // "mods/<id>/sound/a.bcstm". It applies only while no RomFS or ExeFS piece is known from
        // anywhere, since result is shared by all levels.
        if (!result.romfs && !result.romfs_ext && !result.exefs && looks_like_romfs(inner)) {
          result.romfs = inner;
        }
      } else if (lower == "load") {
        scan_mod_level(e.path, result);
      } else if (lower == "luma") {
        if (is_folder(e.path / "titles")) {
          scan_mod_level(descend_title_id_folder(e.path / "titles"), result);
        }
      } else if (lower == "romfs") {
        set_once(result.romfs, e.path);
      } else if (lower == "exefs") {
        set_once(result.exefs, e.path);
      } else if (lower == "romfs_ext") {
        set_once(result.romfs_ext, e.path);
      } else if (lower == "textures") {
        set_once(result.textures, descend_title_id_folder(e.path));
      }
    } else if (lower == "exheader.bin") {
      set_once(result.exheader, e.path);
    } else if (lower == "code.bin" || lower == "code.ips" || lower == "code.bps") {
      // Unlike the other pieces these are all kept, in listing order.
      result.code_files.push_back(e.path);
    }
  }
}

base::Result<DetectedMod, std::string> detect_mod_structure(const std::filesystem::path& folder) {
  std::filesystem::path root = folder;
  for (std::uint32_t step = 0; step < MAX_DESCENT; ++step) {
    const std::vector<ModDirEntry> entries = list_mod_dir(root);
    const ModDirEntry* only = only_folder(entries);
    // For "sdmc/luma/titles/<id>/" holding "romfs" and "code.ips", four steps reach the id folder,
    // where the wanted file "code.ips" makes only null and ends the loop.
    if (only == nullptr || is_content_folder_name(ascii_lowered(only->name))) break;
    root = only->path;
  }
  DetectedMod result;
  scan_mod_level(root, result);
  // An ExeFS or code file alone does not prevent this fallback, because a package may carry code
  // beside an unwrapped RomFS tree. Texture packs are tested first and win when both would match.
  if (!result.textures && !result.romfs && !result.romfs_ext) {
    bool took_root = false;
    if (looks_like_texture_pack(root, 0)) {
      result.textures = root;
      took_root = true;
    } else if (looks_like_romfs(root)) {
      result.romfs = root;
      took_root = true;
    }
    if (took_root) result.skip_code_files = result.exheader || !result.code_files.empty();
  }
  if (result.textures || result.romfs || result.romfs_ext || result.exefs || result.exheader ||
      !result.code_files.empty()) {
    return result;
  }
  std::vector<std::string> names;
  // Names the level where the descent ended, not the package's own folder, with "/" marking
  // folders.
  for (const ModDirEntry& e : list_mod_dir(root)) names.push_back(e.is_dir ? e.name + "/" : e.name);
  const std::string listed = names.empty() ? std::string("empty folder/archive")
                                           : fmt::format("{}", fmt::join(names, ", "));
  return std::unexpected(fmt::format(
      "Could not recognize a texture pack, RomFS mod, or ExeFS mod (top-level entries: {}).",
      listed));
}

std::vector<ModDirEntry> list_mod_dir(const std::filesystem::path& folder) {
  const auto listed = base::list_folder(folder);
  if (!listed) return {};
  std::vector<ModDirEntry> entries;
  for (const base::FolderEntry& e : *listed) {
    if (!base::is_valid_utf8(e.name) || is_system_litter(e.name)) continue;
    std::error_code ec;
    const bool is_dir = std::filesystem::is_directory(e.path, ec);
    entries.push_back(ModDirEntry{.name = e.name, .path = e.path, .is_dir = is_dir && !ec});
  }
  // The listing is in byte order already, so a stable sort keeps ties in it.
  std::stable_sort(entries.begin(), entries.end(), [](const ModDirEntry& a, const ModDirEntry& b) {
    return ascii_lowered(a.name) < ascii_lowered(b.name);
  });
  return entries;
}

}  // namespace velmor::mod_manager
