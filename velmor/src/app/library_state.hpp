// The application's side of the game-library scan: the scan thread's receiver and the lists of
// the last finished scan.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/app/seams/library.hpp"

namespace velmor::app {

class LibraryState {
 public:
  explicit LibraryState(std::optional<std::filesystem::path> data_folder = std::nullopt,
                        seams::ScanLibrary scan_library = &seams::empty_library_scan);

  // Scans the folder on a thread of its own; the receiver of a scan still running is dropped
  // first, so its result is thrown away.
  void start_scan(const std::filesystem::path& games_folder);
  // Takes a finished scan's lists over and sets `changed`; a scan thread that ended without a
  // result leaves the lists as they were. Never waits.
  void poll();
  // The scanner every scan of this state runs, for a fresh state over another data folder.
  [[nodiscard]] const seams::ScanLibrary& scanner() const { return scan_library_; }

  std::optional<base::Receiver<seams::LibraryScan>> scan;  // present while a scan runs
  std::vector<seams::LibraryEntry> entries;
  std::vector<seams::SkippedFile> skipped;
  std::optional<std::filesystem::path> data_dir;
  // Set when new lists were taken over; cleared by the menus once they show them and when the
  // data folder changes.
  bool changed = false;

 private:
  seams::ScanLibrary scan_library_;
};

}  // namespace velmor::app
