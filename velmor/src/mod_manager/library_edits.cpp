// The library edits of the mods page.
#include "velmor/src/mod_manager/library_edits.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/mod_manager/manifest_lock.hpp"
#include "velmor/src/mod_manager/mod_file_io.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/src/mod_manager/mod_names.hpp"
#include "velmor/src/mod_manager/pack_json.hpp"
#include "velmor/src/storage/removal.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;
using core::mods::ModManifest;

// The four edits that take an id share this wording for an id that is not listed; callers get it
// as the error text.
std::string not_in_manifest(std::string_view id) {
  return fmt::format("Mod '{}' not found in manifest.", id);
}

// The position of the first entry with the id.
std::optional<std::size_t> find_entry(const ModManifest& manifest, std::string_view id) {
  // Ids are not unique in a manifest, so the scan runs from the front and the earliest entry wins.
  // The result is a position, valid until the list is changed.
  for (std::size_t i = 0; i < manifest.mods.size(); ++i) {
    if (manifest.mods[i].id == id) return i;
  }
  return std::nullopt;
}

// k + delta kept to 0 .. last, without overflow.
std::size_t clamped_target(std::size_t k, std::int64_t delta, std::size_t last) {
  if (delta < 0) {
    // Negating the smallest int64 would overflow, so one is added first and put back as unsigned.
    // A delta of -1 gives 0 + 1 = 1; the minimum gives (2^63 - 1) + 1 = 2^63.
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    // Comparing before subtracting keeps the unsigned result from wrapping below zero: k = 2 with
    // delta -5 gives back = 5 and lands on 0, with delta -1 it lands on 1.
    return back >= k ? 0 : k - static_cast<std::size_t>(back);
  }
  const auto ahead = static_cast<std::uint64_t>(delta);
  // Needs k <= last, or last - k wraps. Comparing against the room left avoids an overflowing sum:
  // k = 0, last = 2 and delta 100 give 2, delta 1 gives 1.
  return ahead >= last - k ? last : k + static_cast<std::size_t>(ahead);
}

// Takes the entry at k to the target and saves, unless it stands there already.
base::Result<bool, std::string> move_entry(const fs::path& data_dir, std::uint64_t title_id,
                                           ModManifest& manifest, std::size_t k,
                                           std::size_t target) {
  if (target == k) return false;
  ModEntry entry = std::move(manifest.mods[k]);
  manifest.mods.erase(manifest.mods.begin() + static_cast<std::ptrdiff_t>(k));
  // The target counts in the finished list, after the erase has shifted later entries down. Moving
  // a from 0 to 2 in a, b, c leaves b, c, and inserting at 2, now the end, gives b, c, a.
  manifest.mods.insert(manifest.mods.begin() + static_cast<std::ptrdiff_t>(target),
                       std::move(entry));
  // The reordered list is the caller's copy in memory; when the save fails, the caller gets the
  // error instead of true.
  VELMOR_TRY_STATUS(ModManifest::save(data_dir, title_id, manifest));
  return true;
}

// Something is at the path itself (lstat), a dangling link included.
bool something_at(const fs::path& path) {
  struct stat st{};
  // Every lstat failure reads as nothing there, not just a missing path.
  return ::lstat(path.c_str(), &st) == 0;
}

// A tree of empty folders does not count. The directory test comes first, so count_tree runs on
// directories only, and a failed lookup reads as false instead of throwing.
bool loose_folder_counts(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && count_tree(folder).files > 0;
}

// Links are followed, so a link to a file counts, while a dangling link or a folder with a file's
// name does not.
bool loose_file_counts(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::vector<std::string> manifest_ids(const ModManifest& manifest) {
  std::vector<std::string> ids;
  ids.reserve(manifest.mods.size());
  for (const ModEntry& entry : manifest.mods) ids.push_back(entry.id);
  return ids;
}

// A fresh library folder for a new entry named `display_name`; its id.
base::Result<std::string, std::string> make_new_entry_folder(const fs::path& data_dir,
                                                             std::uint64_t title_id,
                                                             const ModManifest& manifest,
                                                             std::string_view display_name) {
  const std::vector<std::string> ids = manifest_ids(manifest);
  // The id comes from the display name with the listed ids at hand: "Night Sky" becomes night-sky
  // when nothing stands in its way. The manifest passed in must therefore already hold entries
  // made earlier in the same run.
  std::string id = choose_mod_id(data_dir, title_id, display_name, ids);
  const fs::path folder = core::mods::mod_library_entry_dir(data_dir, title_id, id);
  std::error_code ec;
  // Only the parents are made here, where existing folders are fine. The last level is left to
  // mkdir, which fails if the folder exists.
  fs::create_directories(folder.parent_path(), ec);
  if (ec)
    return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), ec.message()));
  // Made by us alone: a folder that appeared since the id was chosen is not taken over.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    // Kept at once, because building the message below may call functions that overwrite errno.
    const int error = errno;
    return std::unexpected(
        fmt::format("Could not create {}: {}", folder.string(), errno_text(error)));
  }
  return id;
}

// Runs to its end on the calling thread without reporting progress; the loose-content edit holds
// the manifest lock meanwhile.
base::Status<std::string> move_loose_tree(const fs::path& source, const fs::path& destination) {
  // Nobody cancels an edit of the UI thread.
  const CancelFlag never_set = std::make_shared<std::atomic<bool>>(false);
  return move_tree(source, destination, false, ignore_progress, never_set);
}

// An entry of the library folder `id` as it was just filled.
ModEntry new_entry(const fs::path& data_dir, std::uint64_t title_id, std::string id,
                   std::string name) {
  // Counts what is on disk now, so call this after the last file has been moved in. It also has to
  // read the id before the id is moved into the entry. The has_ flags and the pack details are
  // left to the caller.
  const TreeCount count = count_tree(core::mods::mod_library_entry_dir(data_dir, title_id, id));
  ModEntry entry;
  entry.id = std::move(id);
  entry.name = std::move(name);
  entry.enabled = true;
  entry.file_count = count.files;
  entry.size_bytes = count.bytes;
  entry.installed_at_unix = unix_now_secs();
  return entry;
}

// Gives nullopt when no textures lie loose, an error when a step fails, and otherwise an entry
// whose files are already in the library. It neither appends to the manifest nor saves it; the
// caller does both.
base::Result<std::optional<ModEntry>, std::string> adopt_loose_textures(
    const fs::path& data_dir, std::uint64_t title_id, const fs::path& root,
    const ModManifest& manifest) {
  const fs::path textures = root / "textures";
  if (!loose_folder_counts(textures)) return std::nullopt;
  // Read before the move, while pack.json still lies in the loose folder, and before the id is
  // chosen, which depends on the name.
  const PackMeta meta = read_pack_json(textures);
  std::string name = meta.name.empty() ? std::string("Imported Texture Pack") : meta.name;
  VELMOR_TRY(std::string id, make_new_entry_folder(data_dir, title_id, manifest, name));
  const fs::path folder = core::mods::mod_library_entry_dir(data_dir, title_id, id);
  // The folder keeps its own level inside the entry: textures/sky/a.png becomes
  // library/<id>/textures/sky/a.png. A pack.json travels along and is included in the file count.
  VELMOR_TRY_STATUS(move_loose_tree(textures, folder / "textures"));
  ModEntry entry = new_entry(data_dir, title_id, std::move(id), std::move(name));
  entry.author = meta.author;
  entry.version = meta.version;
  entry.description = meta.description;
  entry.has_textures = true;
  return entry;
}

// Works in two passes: first it notes what lies loose, then it makes one entry folder and moves
// everything noted into it. As with the textures, appending and saving are the caller's part.
base::Result<std::optional<ModEntry>, std::string> adopt_loose_game_content(
    const fs::path& data_dir, std::uint64_t title_id, const fs::path& root,
    const ModManifest& manifest) {
  constexpr std::array<std::string_view, 3> FOLDERS = {"romfs", "romfs_ext", "exefs"};
  constexpr std::array<std::string_view, 3> CODE_FILES = {"code.bin", "code.ips", "code.bps"};
  std::vector<std::string_view> folders;
  for (const std::string_view folder : FOLDERS) {
    // A folder without files is not noted, so it stays in the root and sets no flag.
    if (loose_folder_counts(root / folder)) folders.push_back(folder);
  }
  const bool exheader = loose_file_counts(root / "exheader.bin");
  const std::vector<fs::path> code_files = collect_existing_files(root, CODE_FILES);
  // Decided before an entry folder exists, so a root with nothing loose gains no empty library
  // folder.
  if (folders.empty() && !exheader && code_files.empty()) return std::nullopt;

  std::string name = "Imported Game Mod";
  VELMOR_TRY(std::string id, make_new_entry_folder(data_dir, title_id, manifest, name));
  const fs::path folder = core::mods::mod_library_entry_dir(data_dir, title_id, id);
  bool romfs = false;
  // A loose exheader or code file makes this an exefs mod even without a loose exefs folder.
  bool exefs = exheader || !code_files.empty();
  for (const std::string_view moved : folders) {
    VELMOR_TRY_STATUS(move_loose_tree(root / moved, folder / moved));
    if (moved == "exefs") {
      exefs = true;
    } else {
      // Both romfs and romfs_ext end up under this one flag.
      romfs = true;
    }
  }
  // After the exefs folder: a loose code file replaces the one it held.
  for (const fs::path& code : code_files) {
    VELMOR_TRY_STATUS(move_file(code, folder / "exefs" / code.filename()));
  }
  // The exheader keeps its place at the top of the entry folder, unlike the code files, which go
  // into exefs.
  if (exheader) VELMOR_TRY_STATUS(move_file(root / "exheader.bin", folder / "exheader.bin"));
  // Counted after the moves, so a code file that replaced another is counted once.
  ModEntry entry = new_entry(data_dir, title_id, std::move(id), std::move(name));
  entry.has_romfs = romfs;
  entry.has_exefs = exefs;
  return entry;
}

}  // namespace

// Success is judged by whether something still stands at the path, not by the report, which is
// dropped here.
std::error_code delete_mod_folder(const fs::path& folder) {
  storage::CleanupReport report;
  storage::remove_tree(folder, report);
  if (!something_at(folder)) return {};
  // Still there: removing it once more gives the system's reason.
  if (std::remove(folder.c_str()) == 0) return {};
  // Nothing may run between the failed remove and this read of errno. The generic category fits
  // because errno holds POSIX codes.
  return {errno, std::generic_category()};
}

base::Result<ModEntry, std::string> set_mod_enabled(const fs::path& data_dir,
                                                    std::uint64_t title_id, std::string_view id,
                                                    bool enabled) {
  // Held from the load to the save: a save by another holder in between would otherwise be
  // overwritten by this older copy.
  const std::lock_guard lock(manifest_lock());
  ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
  const std::optional<std::size_t> k = find_entry(manifest, id);
  if (!k) return std::unexpected(not_in_manifest(id));
  // Set without comparing, so enabling an enabled entry still writes the file.
  manifest.mods[*k].enabled = enabled;
  ModEntry changed = manifest.mods[*k];
  VELMOR_TRY_STATUS(ModManifest::save(data_dir, title_id, manifest));
  return changed;
}

base::Result<bool, std::string> move_mod_by(const fs::path& data_dir, std::uint64_t title_id,
                                            std::string_view id, std::int64_t delta) {
  const std::lock_guard lock(manifest_lock());
  ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
  const std::optional<std::size_t> k = find_entry(manifest, id);
  if (!k) return std::unexpected(not_in_manifest(id));
  // Comes after the lookup, so an unknown id is an error even with delta 0. A found entry also
  // means the list is not empty, so size() - 1 below cannot wrap.
  if (delta == 0 || manifest.mods.size() == 1) return false;
  return move_entry(data_dir, title_id, manifest, *k,
                    clamped_target(*k, delta, manifest.mods.size() - 1));
}

base::Result<bool, std::string> move_mod_to(const fs::path& data_dir, std::uint64_t title_id,
                                            std::string_view id, std::uint64_t position) {
  const std::lock_guard lock(manifest_lock());
  ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
  const std::optional<std::size_t> k = find_entry(manifest, id);
  if (!k) return std::unexpected(not_in_manifest(id));
  // The delta position - k lands on the position itself, kept inside the list.
  const std::size_t last = manifest.mods.size() - 1;
  // Compared as unsigned before it is used as an index, so the largest uint64 simply means the
  // last place: 2 in a list of three.
  return move_entry(data_dir, title_id, manifest, *k, position >= last ? last : position);
}

base::Result<ModEntry, std::string> remove_installed_mod(const fs::path& data_dir,
                                                         std::uint64_t title_id,
                                                         std::string_view id,
                                                         const FolderDeleter& deleter) {
  const std::lock_guard lock(manifest_lock());
  ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
  const std::optional<std::size_t> k = find_entry(manifest, id);
  if (!k) return std::unexpected(not_in_manifest(id));
  ModEntry removed = std::move(manifest.mods[*k]);
  // Changes only the copy in memory. The file is written after the folder is gone, so a failing
  // deleter can return early with mods.json untouched.
  manifest.mods.erase(manifest.mods.begin() + static_cast<std::ptrdiff_t>(*k));
  // An id that is no plain folder name names nothing of the library: nothing is deleted.
  if (core::mods::is_plain_mod_id(id)) {
    const fs::path folder = core::mods::mod_library_entry_dir(data_dir, title_id, id);
    // A folder that is already missing is no error and the deleter is not called. Since links are
    // not followed here, a dangling link still reaches the deleter.
    if (something_at(folder)) {
      if (const std::error_code failed = deleter(folder)) {
        return std::unexpected(
            fmt::format("Could not remove mod folder {}: {}", folder.string(), failed.message()));
      }
    }
  }
  VELMOR_TRY_STATUS(ModManifest::save(data_dir, title_id, manifest));
  return removed;
}

base::Result<std::vector<ModEntry>, std::string> move_loose_mods_to_library(
    const fs::path& data_dir, std::uint64_t title_id) {
  const fs::path root = core::mods::mods_root(data_dir, title_id);
  std::error_code ec;
  // A missing root, or a file in its place, gives an empty list before the lock is taken or a
  // manifest is read.
  if (!fs::is_directory(root, ec)) return std::vector<ModEntry>{};
  const std::lock_guard lock(manifest_lock());
  ModManifest manifest = ModManifest::load_for_change(data_dir, title_id);
  std::vector<ModEntry> made;
  VELMOR_TRY(std::optional<ModEntry> textures,
             adopt_loose_textures(data_dir, title_id, root, manifest));
  if (textures) {
    // Appended before the game content is looked at, so that choosing the second id sees the first
    // one as taken.
    manifest.mods.push_back(*textures);
    made.push_back(std::move(*textures));
  }
  VELMOR_TRY(std::optional<ModEntry> game,
             adopt_loose_game_content(data_dir, title_id, root, manifest));
  if (game) {
    manifest.mods.push_back(*game);
    made.push_back(std::move(*game));
  }
  // One save covers both entries. With none made, no mods.json is created or rewritten.
  if (!made.empty()) VELMOR_TRY_STATUS(ModManifest::save(data_dir, title_id, manifest));
  return made;
}

std::vector<fs::path> collect_existing_files(const fs::path& folder,
                                             std::span<const std::string_view> names) {
  std::vector<fs::path> found;
  for (const std::string_view name : names) {
    fs::path path = folder / name;
    // Names that are missing or belong to a folder are skipped, so the result can be shorter than
    // the list of names.
    if (loose_file_counts(path)) found.push_back(std::move(path));
  }
  return found;
}

}  // namespace velmor::mod_manager
