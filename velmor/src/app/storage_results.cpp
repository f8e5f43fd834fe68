// The storage workers' results, taken by the update: the size and leftover scans, the leftover
// clean-up and the move of the data folder.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/storage/format_size.hpp"

namespace velmor::app {
namespace {

// Stands in for the worker's own message when its channel closes without delivering any result.
constexpr std::string_view MIGRATION_STOPPED = "Storage migration worker stopped unexpectedly.";

// The return after the switch is reached only by a value outside the three enumerators.
std::string_view mode_name(storage::StorageMode mode) {
  switch (mode) {
    case storage::StorageMode::Standard:
      return "Standard";
    case storage::StorageMode::Portable:
      return "Portable";
    case storage::StorageMode::Custom:
      return "Custom";
  }
  return "Standard";
}

// A result or a closed channel ends the scan; its running flag goes with the receiver.
void poll_scan(std::optional<base::Receiver<storage::LeftoverMeasure>>& scan,
               std::optional<storage::LeftoverMeasure>& result, bool& running) {
  if (!scan) return;
  auto measured = scan->try_receive();
  // Empty means the worker has not answered yet, so the receiver has to stay for the next poll.
  // Any other error falls through and ends the scan, leaving the earlier result in place.
  if (!measured && measured.error() == base::TryReceiveError::Empty) return;
  if (measured) result = *measured;
  running = false;
  scan.reset();
}

std::string cleanup_text(const storage::CleanupReport& report) {
  // Skipped files take precedence over the freed size: with two files skipped and some bytes
  // freed, the text names the two files and gives no size.
  if (!report.skipped.empty()) {
    return fmt::format(
        "Cleaned up leftover AppData / System folder ({} in-use file(s) skipped: {}).",
        report.skipped.size(), fmt::join(report.skipped, ", "));
  }
  if (report.freed > 0) {
    return fmt::format("Removed leftover AppData / System folder (freed {}).",
                       storage::format_size(report.freed));
  }
  return "Removed leftover AppData / System folder.";
}

// Two layers of failure are told apart here: the outer result says whether the channel delivered
// anything, the inner one whether the clean-up itself succeeded.
void poll_cleanup(App& app) {
  if (!app.cleanup) return;
  auto result = app.cleanup->try_receive();
  if (!result && result.error() == base::TryReceiveError::Empty) return;
  app.ui.cleanup_running = false;
  app.cleanup.reset();
  // A channel closed without a report clears the running flag but leaves the status line as it
  // was.
  if (!result) return;
  if (!*result) {
    app.ui.storage_status = UiStatus{.is_error = true, .text = std::move(result->error())};
    return;
  }
  app.ui.storage_status = UiStatus{.is_error = false, .text = cleanup_text(**result)};
  // The last leftover measurement describes the folder before the clean-up, so a successful one
  // asks for a new scan.
  app.spawn_leftover_scan();
}

// The log line has to come first: it reads the location, which is moved out of the outcome further
// down.
void adopt_migration(App& app, storage::MigrationOutcome outcome) {
  log::logger("velmor").info(
      "storage migration finished: mode={}, copied={} B, freed={} B, skipped={}, backup={}",
      mode_name(outcome.location.mode), outcome.copied, outcome.freed, outcome.skipped.size(),
      outcome.backup ? outcome.backup->string() : std::string("none"));
  app.settings = std::move(outcome.settings);
  app.ui.migration_running = false;
  // The size was measured before the move and no longer describes the data folder.
  app.ui.size_scan_result.reset();
  app.apply_location(std::move(outcome.location), true);
  app.ui.storage_status = UiStatus{.is_error = false, .text = std::move(outcome.message)};
}

void poll_migration(App& app) {
  if (!app.migration) return;
  auto result = app.migration->result.try_receive();
  if (!result && result.error() == base::TryReceiveError::Empty) {
    // While the worker is still running, each poll refreshes the progress text and changes nothing
    // else.
    app.ui.migration_progress = app.migration->progress->status_text();
    return;
  }
  app.migration.reset();
  app.ui.migration_progress.reset();
  // A closed channel is turned into an ordinary migration error, so both kinds of failure share
  // the path below.
  storage::MigrationResult outcome =
      result ? std::move(*result) : std::unexpected(std::string(MIGRATION_STOPPED));
  if (outcome) {
    adopt_migration(app, std::move(*outcome));
    return;
  }
  // Logged before the status line takes the error text by move.
  log::logger("velmor").warn("storage migration failed: {}", outcome.error());
  app.ui.migration_running = false;
  app.ui.storage_status = UiStatus{.is_error = true, .text = std::move(outcome.error())};
}

}  // namespace

// No poll waits for its worker. The leftover scan is polled before the clean-up, so a scan started
// by a finished clean-up is first looked at on the next call. If clean-up and migration both
// finish in one call, the migration's status text is the one that stays.
void App::poll_storage_workers() {
  poll_scan(size_scan, ui.size_scan_result, ui.size_scan_running);
  poll_scan(leftover_scan, ui.leftover_result, ui.leftover_scan_running);
  poll_cleanup(*this);
  poll_migration(*this);
}

}  // namespace velmor::app
