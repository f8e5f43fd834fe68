// Scanning the games folder.
#include "velmor/src/library/scan_library.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor/src/library/add_ons.hpp"
#include "velmor/src/library/game_files.hpp"
#include "velmor/src/library/library_entry.hpp"
#include "velmor/src/library/title_order.hpp"

namespace velmor::library {
namespace {

using app::seams::LibraryEntry;
using app::seams::LibraryScan;

// The scan walks the folder once, turning game files into entries and setting add-ons aside, then
// matches those add-ons and sorts. guarded_read keeps an exception from the entry reader within
// its own file, so the others are still read.
LibraryEntry guarded_read(const EntryReader& read_entry, const std::filesystem::path& path,
                          const std::optional<std::filesystem::path>& data_dir) {
  try {
    return read_entry(path, data_dir);
  } catch (...) {
    log::logger("velmor::library").error("reading {} failed", path.string());
    return problem_entry(path, std::string(READER_FAILED_TEXT));
  }
}

}  // namespace

LibraryScan scan_library(const std::filesystem::path& games_folder,
                         const std::optional<std::filesystem::path>& data_dir) {
  return scan_library(games_folder, data_dir, &read_library_entry);
}

// Failures of the listing go through `error` and do not throw. If it breaks off midway, what was
// found so far is still matched, sorted and returned.
LibraryScan scan_library(const std::filesystem::path& games_folder,
                         const std::optional<std::filesystem::path>& data_dir,
                         const EntryReader& read_entry) {
  LibraryScan scan;
  std::error_code error;
  std::filesystem::directory_iterator listing(games_folder, error);
  if (error) return scan;
  std::vector<PendingAddOn> pending;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = listing->path();
    if (!path.has_filename() || path.filename() == "..") continue;
    const auto extension = game_file_extension(path);
    if (!extension) continue;
    if (*extension == "cia") {
      const AddOnCheck add_on = check_add_on(path, pending);
      // Only these two results end the file's turn. NotAnAddOn falls through to the reader, also
      // for a CIA that did not parse, so that the reader can report what is wrong with it.
      if (add_on == AddOnCheck::Pending) continue;
      if (add_on == AddOnCheck::Encrypted) {
        scan.entries.push_back(problem_entry(path, std::string(ENCRYPTED_TEXT)));
        continue;
      }
    }
    scan.entries.push_back(guarded_read(read_entry, path, data_dir));
  }
  // Directory order is unspecified, so an update may be listed before its game; matching waits
  // until all entries exist.
  for (const PendingAddOn& add_on : pending) place_add_on(add_on, scan);
  // Sorting comes last because place_add_on can append entries for add-ons without a game.
  sort_entries(scan.entries);
  return scan;
}

}  // namespace velmor::library
