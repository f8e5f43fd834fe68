// Recognising save files and finding them in a selection.
#include "velmor/src/saves/save_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "velmor-base/src/text.hpp"

namespace velmor::saves {
namespace {

namespace fs = std::filesystem;

// The entries of a folder; entries that cannot be read are skipped, a folder that cannot be
// read has none.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The forms taking ec report a failure there instead of throwing. It is tested before the
  // iterator is used, so a folder that cannot be opened gives an empty list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  return entries;
}

// Sorting comes first because unique drops only equal neighbours. Paths are compared as written,
// so a/./b and a/b both stay.
void sort_unique(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool is_real_folder(const fs::path& path) {
  struct stat st{};
  // lstat does not follow a link, so a link to a folder is refused and a search cannot leave the
  // chosen tree or run in a circle through one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool searchable_folder(const fs::path& path) {
  const std::string name = path.filename().string();
  return is_real_folder(path) && base::is_valid_utf8(name) && !name.starts_with('.') &&
         name != "__MACOSX";
}

}  // namespace

fs::path save_dir(const fs::path& data_dir) {
  return data_dir / "user" / "savedata" / TITLE_ID;
}

fs::path format_header_path(const fs::path& data_dir) {
  return data_dir / "user" / "savedata" / (std::string(TITLE_ID) + ".format");
}

bool is_save_file(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name) || name.starts_with('.')) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  // The whole text after the last dot is compared: a.b.sav passes, x.SAVE does not.
  if (!base::ascii_iequals(std::string_view(name).substr(dot + 1), "sav")) return false;
  struct stat own{};
  struct stat st{};
  // The entry itself is looked at first, because the stat below follows links and would accept a
  // link to a regular file.
  if (::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return false;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // 262,144 bytes still pass and 262,145 do not; an empty file is refused.
  return size >= 1 && size <= MAX_SAVE_SIZE;
}

std::vector<fs::path> list_save_files(const fs::path& folder) {
  std::vector<fs::path> files = folder_entries(folder);
  std::erase_if(files, [](const fs::path& path) { return !is_save_file(path); });
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> find_saves_in_folder(const fs::path& folder, int depth) {
  std::vector<fs::path> files = list_save_files(folder);
  // The folder's own files are listed before the depth is tested, so a folder reached with depth 0
  // still counts. From depth 3, backup/2024/slot is reached with 2, 1 and 0, and its files are
  // found; a folder below slot is not entered.
  if (!files.empty() || depth <= 0) return files;
  std::vector<fs::path> folders = folder_entries(folder);
  std::erase_if(folders, [](const fs::path& path) { return !searchable_folder(path); });
  std::sort(folders.begin(), folders.end());
  for (const fs::path& sub : folders) {
    files = find_saves_in_folder(sub, depth - 1);
    // The first folder with a result ends the search, so files of two backups are never mixed.
    if (!files.empty()) return files;
  }
  return {};
}

std::expected<std::vector<fs::path>, std::string> collect_import_files(
    const fs::path& data_dir, std::span<const fs::path> selection) {
  std::vector<fs::path> files;
  for (const fs::path& chosen : selection) {
    // Folders are searched and single files tested; whatever fits neither is dropped without an
    // error unless nothing at all remains.
    if (is_real_folder(chosen)) {
      const auto found = find_saves_in_folder(chosen, FOLDER_SEARCH_DEPTH);
      files.insert(files.end(), found.begin(), found.end());
    } else if (is_save_file(chosen)) {
      files.push_back(chosen);
    }
  }
  // A file chosen by itself and again through its folder would otherwise be listed twice.
  sort_unique(files);
  if (files.empty()) {
    return std::unexpected(
        "No valid .SAV files found (expected decrypted 3DS saves like 00.SAV\u201303.SAV, <= 256 "
        "KiB).");
  }
  const bool has_headers = std::any_of(files.begin(), files.end(), [](const fs::path& path) {
    return base::ascii_iequals(path.filename().string(), "00.sav");
  });
  if (!has_headers) {
    return std::unexpected(
        "Missing 00.SAV \u2014 Cinderwing: Vigilant stores save slot headers in 00.SAV. Select "
        "00.SAV together with 01.SAV\u201303.SAV, or use Import Folder.");
  }
  // Every file is checked, not only the first: the import deletes the live save files before it
  // moves the new ones in, so a live file in the list would be lost.
  std::error_code ec;
  const fs::path live = fs::canonical(save_dir(data_dir), ec);
  // canonical fails when the live folder does not exist, and then no chosen file can lie in it.
  if (!ec) {
    for (const fs::path& file : files) {
      std::error_code parent_ec;
      // The path is made absolute first, since a bare 00.SAV has an empty parent. canonical then
      // resolves dots and links, so another spelling of the live folder is still recognised.
      const fs::path parent = fs::canonical(fs::absolute(file, parent_ec).parent_path(), parent_ec);
      if (!parent_ec && parent == live) {
        return std::unexpected("Selected files are already in the live save folder.");
      }
    }
  }
  return files;
}

std::string save_target_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    // Only a to z change, so 00.sav becomes 00.SAV and the bytes of other UTF-8 letters stay as
    // they are. Names that differ only in case get the same target.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace velmor::saves
