// Moving the data folder between Standard and Portable mode: the migration on its worker
// thread, its shared progress, and the switch in place that only writes or removes the marker.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace velmor::storage {

struct MigrationRequest {
  settings::Settings settings;
  StorageLocation location;
  bool copy_data = false;
  bool remove_old = false;
  StorageMode target = StorageMode::Standard;  // Standard or Portable
};

enum class MigrationPhase : std::uint8_t { Scanning = 0, Copying = 1, Finalizing = 2 };

// What the screen shows of a running migration.
struct MigrationStatus {
  std::string text;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const MigrationStatus&) const = default;
};

// Written by the worker only; each field stands alone, so a snapshot may mix moments.
struct MigrationProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<MigrationPhase> phase{MigrationPhase::Scanning};

  [[nodiscard]] MigrationStatus status_text() const;
};

struct MigrationOutcome {
  settings::Settings settings;       // the settings to use from now on
  std::string message;               // for the user
  std::vector<std::string> skipped;  // files left in the deleted old folder
  std::uint64_t freed = 0;           // bytes deleted from the old folder
  StorageLocation location;          // the new location
  OptionalPath backup;               // where the old portable folder was kept
  std::uint64_t copied = 0;          // bytes copied
};

// The worker's one message: the outcome, or the text of the refusal or failure.
using MigrationResult = std::expected<MigrationOutcome, std::string>;

struct MigrationJob {
  base::Receiver<MigrationResult> result;
  std::shared_ptr<const MigrationProgress> progress;
};

// Checks both sides, copies the data when asked, writes the settings and the marker, moves the
// log file, and deletes or keeps aside the old folder. The old folder is touched only after the
// copies and the settings file are complete.
[[nodiscard]] MigrationResult migrate(const MigrationRequest& request,
                                      MigrationProgress* progress = nullptr);

// Runs migrate on the thread "velmor-storage-migrate"; its one result comes over the receiver.
[[nodiscard]] MigrationJob spawn_migration_worker(MigrationRequest request);

// Writes or removes the marker (and an empty portable folder) and returns the new location;
// copies nothing.
[[nodiscard]] std::expected<StorageLocation, std::string> switch_mode_in_place(
    const StorageLocation& location, bool to_portable);

}  // namespace velmor::storage
