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

struct LibraryEntry {
  std::filesystem::path path;
  std::uint64_t title_id = 0;
  bool installed = false;  // a recompiled library is installed for the title
  std::string title;       // the title's own name; may be empty
  std::vector<AddOnFile> dlc{};
  std::optional<AddOnFile> update{};         // the newest one found
  std::optional<AddOnFile> download_play{};  // the title's Download Play child

  bool operator==(const LibraryEntry&) const = default;
};

// A file the scan left out: its path text first, then why, and the title it holds (a Download
// Play program's own title ID; 0 when there is none).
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

// The stand-in: finds nothing.
[[nodiscard]] LibraryScan scan_library_unavailable(
    const std::filesystem::path& games_folder,
    const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::app::seams
