// The game library's scan of a folder, as the shell's library state sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app::seams {

// An update, a downloadable-content file or a Download Play child found for a game: a CIA.
struct AddOnFile {
  std::filesystem::path path;
  std::uint64_t title_id = 0;
  std::uint16_t version = 0;

  bool operator==(const AddOnFile&) const = default;
};

// One game file of the folder: a playable game, or a `problem` telling why it is not.
struct LibraryEntry {
  std::filesystem::path path;
  std::uint64_t title_id = 0;  // 0 in a problem entry
  bool installed = false;      // a recompiled library is installed for the title
  std::string title;           // the SMDH short title, else the file stem
  std::vector<AddOnFile> dlc{};
  std::optional<AddOnFile> update{};                // the newest one found
  std::optional<AddOnFile> download_play{};         // the title's Download Play child
  std::string publisher{};                          // of the title's language slot; may be empty
  std::optional<std::vector<std::uint8_t>> icon{};  // 48 x 48 RGBA8, 9,216 bytes
  std::optional<std::string> problem{};             // present: not playable, shown to the user
  bool mods = false;                                // the title's active mods change its files

  bool operator==(const LibraryEntry&) const = default;
};

// A Download Play child of the folder: its path text first, then its sentence for the user, and
// its own title ID.
struct SkippedFile {
  std::string path;
  std::string reason;
  std::uint64_t title_id = 0;

  bool operator==(const SkippedFile&) const = default;
};

struct LibraryScan {
  std::vector<LibraryEntry> entries;
  std::vector<SkippedFile> skipped;
};

// Opens and classifies every dump in a games folder; the data folder is handed through.
using ScanLibrary =
    std::function<LibraryScan(const std::filesystem::path& games_folder,
                              const std::optional<std::filesystem::path>& data_dir)>;

// A scan that finds nothing, for a library with no games folder to read.
[[nodiscard]] LibraryScan empty_library_scan(const std::filesystem::path& games_folder,
                                             const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::app::seams
