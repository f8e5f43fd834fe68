// Starting library scans and taking their results over.
#include "velmor/src/app/library_state.hpp"

#include <utility>

namespace velmor::app {

// Runs a library scan on a worker thread and brings its result back through a channel. start_scan
// keeps the receiving end in `scan`, and poll, called again and again, moves a finished result
// into the lists.
LibraryState::LibraryState(std::optional<std::filesystem::path> data_folder,
                           seams::ScanLibrary scan_library)
    : data_dir(std::move(data_folder)), scan_library_(std::move(scan_library)) {}

void LibraryState::start_scan(const std::filesystem::path& games_folder) {
  scan.reset();
  auto [sender, receiver] = base::channel<seams::LibraryScan>();
  // The worker owns copies of the scanner and both folders, so it may outlive this object.
  base::spawn_worker({}, "failed to spawn thread",
                     [tx = std::move(sender), scan_library = scan_library_, folder = games_folder,
                      data = data_dir]() mutable { tx.send(scan_library(folder, data)); });
  scan = std::move(receiver);
}

void LibraryState::poll() {
  if (!scan) return;
  auto result = scan->try_receive();
  if (result) {
    entries = std::move(result->entries);
    skipped = std::move(result->skipped);
    scan.reset();
    changed = true;
  } else if (result.error() == base::TryReceiveError::Closed) {
    scan.reset();
  }
}

}  // namespace velmor::app
