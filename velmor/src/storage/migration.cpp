// The data-folder move between Standard and Portable mode, its worker, and the switch in place.
#include "velmor/src/storage/migration.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "velmor-base/src/log_file.hpp"
#include "velmor/src/storage/format_size.hpp"
#include "velmor/src/storage/migration_files.hpp"
#include "velmor/src/storage/paths.hpp"
#include "velmor/src/storage/removal.hpp"
#include "velmor/src/storage/replace_file.hpp"

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;

// Switches the data folder between Standard and Portable mode. migrate() works in a fixed order:
// refusals, write probes, folder creation, the optional copy, settings, marker, and only then the
// old folder. A failure up to the marker step ends the run, so old data is not deleted before the
// destination is ready. spawn_migration_worker() runs this on a worker, with a shared
// MigrationProgress that the copy updates and status_text() reads. switch_mode_in_place() changes
// the mode without copying data.
std::uint64_t sum_capped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Metadata readable, links followed.
bool exists_followed(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder_followed(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_followed(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A null progress is allowed and skips the report. The relaxed store sets no order against the
// done and total counters, so a reader may briefly see a new phase with old counts.
void set_phase(MigrationProgress* progress, MigrationPhase phase) {
  if (progress != nullptr) progress->phase.store(phase, std::memory_order_relaxed);
}

std::string last_component_text(const fs::path& path) {
  // A path that ends in a slash, such as "a/b/", has an empty filename(); the whole path is shown
  // then.
  const fs::path name = path.filename();
  return name.empty() ? path.string() : name.string();
}

// Steps 1 to 8: the refusals, in order.
std::expected<SwitchTarget, std::string> check_request(const MigrationRequest& request) {
  const StorageLocation& location = request.location;
  if (location.mode == StorageMode::Custom) {
    return std::unexpected("Storage mode cannot be switched while --data is active.");
  }
  // Only leaving Portable is refused for a forced launch.
  if (location.forced && request.target == StorageMode::Standard) {
    return std::unexpected("Portable / Local mode was forced via --portable for this launch.");
  }
  // The direction comes from the location, and the request has to agree with it. A request for the
  // mode already in use fails that comparison.
  const std::optional<SwitchTarget> target = location.switch_target();
  if (!target) return std::unexpected("Could not determine destination storage folder.");
  const StorageMode target_mode =
      target->to_portable ? StorageMode::Portable : StorageMode::Standard;
  if (request.target != target_mode) {
    return std::unexpected("Storage mode is already set to the requested target.");
  }
  // This check and the two after it must stay ahead of the other steps, which dereference
  // data_dir, portable_marker and exe_dir without testing them again.
  if (!location.data_dir) return std::unexpected("Current storage folder is unknown.");
  if (!location.portable_marker) {
    return std::unexpected("Could not determine portable.txt marker path.");
  }
  if (!location.exe_dir) return std::unexpected("Could not determine application folder.");
  const fs::path& source = *location.data_dir;
  // Nesting is refused both ways round. With the destination inside the source, for example,
  // deleting the old folder at the end would take the new data with it.
  if (is_same_or_inside(source, target->dir) || is_same_or_inside(target->dir, source)) {
    return std::unexpected(
        fmt::format("Source ('{}') and destination ('{}') folders overlap; aborting migration.",
                    source.string(), target->dir.string()));
  }
  return *target;
}

// Step 9.
std::expected<void, std::string> probe_sides(const MigrationRequest& request,
                                             const SwitchTarget& target) {
  const StorageLocation& location = request.location;
  std::vector<fs::path> folders;
  // Going portable, the destination is probed only if it already exists, since migrate() creates
  // it after this step.
  if (target.to_portable) {
    folders.push_back(*location.exe_dir);
    if (exists_followed(target.dir)) folders.push_back(target.dir);
  } else {
    // Going to Standard, the destination is probed whether or not it exists yet. The application
    // folder counts only while the marker exists, because otherwise update_marker() has nothing to
    // remove.
    folders.push_back(target.dir);
    if (target.settings_path.has_parent_path())
      folders.push_back(target.settings_path.parent_path());
    if (exists_followed(*location.portable_marker)) folders.push_back(*location.exe_dir);
  }
  for (const fs::path& folder : folders) {
    if (auto probed = probe_writable(folder); !probed) return probed;
  }
  return {};
}

// Step 11: copies the data folder; the bytes copied.
std::expected<std::uint64_t, std::string> copy_data_folder(const fs::path& source,
                                                           const fs::path& destination,
                                                           MigrationProgress* progress) {
  set_phase(progress, MigrationPhase::Scanning);
  std::vector<CopyEntry> entries;
  std::uint64_t total = 0;
  // The whole folder is scanned before the first copy, so the byte total is known when the Copying
  // phase starts, and a scan error ends the move with no file copied.
  if (auto scanned = collect_files(source, source, destination, entries, total); !scanned) {
    return std::unexpected(std::move(scanned.error()));
  }
  if (progress != nullptr) {
    progress->total.store(total, std::memory_order_relaxed);
    progress->done.store(0, std::memory_order_relaxed);
  }
  set_phase(progress, MigrationPhase::Copying);
  // One buffer serves all the files, and copied runs on from file to file, so it ends as the count
  // for the whole folder.
  std::vector<std::byte> buffer(COPY_BUFFER_SIZE);
  std::uint64_t copied = 0;
  for (const CopyEntry& entry : entries) {
    if (auto done = copy_file_with_progress(entry.source, entry.destination, entry.size, buffer,
                                            progress, copied);
        !done) {
      return std::unexpected(fmt::format(
          "Migration failed while copying '{}': {}. Your original files were not modified or "
          "deleted.",
          entry.source.string(), done.error()));
    }
  }
  return copied;
}

// Step 13: the settings the destination gets, written there unless adopted from it.
std::expected<settings::Settings, std::string> destination_settings(const MigrationRequest& request,
                                                                    const fs::path& source,
                                                                    const SwitchTarget& target) {
  settings::Settings chosen = request.settings;
  // With copy_data set, the settings from the request are written over whatever file the
  // destination has, including one the copy just put there. Without it, a regular settings file
  // already at the destination is adopted and nothing is written.
  if (request.copy_data) {
    chosen.rebase_rom_path(source, target.dir);
  } else if (is_regular_followed(target.settings_path)) {
    return settings::Settings::load_from(target.settings_path);
  } else if (request.remove_old && chosen.rom_path && is_same_or_inside(source, *chosen.rom_path)) {
    // The old folder goes, and the dump with it.
    chosen.rom_path.reset();
  }
  if (auto written = chosen.write_to(target.settings_path); !written) {
    return std::unexpected(
        fmt::format("Could not write settings to '{}': {}. Your original files were not deleted.",
                    target.settings_path.string(), written.error()));
  }
  return chosen;
}

// Step 14.
std::expected<void, std::string> update_marker(const fs::path& marker, bool to_portable) {
  if (to_portable) {
    if (auto written = replace_file(marker, PORTABLE_MARKER_TEXT); !written) {
      return std::unexpected(
          fmt::format("Could not create {}: {}. Your original files were not deleted.",
                      marker.string(), written.error()));
    }
    return {};
  }
  std::error_code ec;
  // symlink_status() looks at the link itself, so a marker that is a dangling link is still found
  // and removed. A marker that is already gone counts as success.
  if (fs::exists(fs::symlink_status(marker, ec))) {
    fs::remove(marker, ec);
    if (ec) {
      return std::unexpected(
          fmt::format("Could not remove {}: {}. Your original files were not deleted.",
                      marker.string(), ec.message()));
    }
  }
  return {};
}

// At most one part is filled: the report after a deletion, or the backup path after a rename. Both
// stay empty when the old folder is left where it is.
struct OldDataResult {
  CleanupReport report;
  OptionalPath backup;
};

// Step 16: the old folder is deleted, kept aside, or left.
std::expected<OldDataResult, std::string> handle_old_data(const MigrationRequest& request,
                                                          const fs::path& source,
                                                          const SwitchTarget& target) {
  const StorageLocation& location = request.location;
  OldDataResult result;
  if (request.remove_old) {
    const std::vector<fs::path> roots = location.storage_roots();
    CleanupResult removed = remove_storage_folder(source, target.dir, roots);
    if (!removed) return std::unexpected(std::move(removed.error()));
    result.report = std::move(*removed);
    const OptionalPath& system = location.system_dir;
    // Standard mode may have a system folder apart from the data folder, and that one is cleaned
    // too. The path comparison keeps a folder that serves as both from being handled twice.
    if (location.mode == StorageMode::Standard && system && !paths_equal(*system, source) &&
        exists_followed(*system)) {
      CleanupResult cleaned =
          clean_settings_folder(*system, target.dir, target.settings_path.parent_path(), roots);
      if (!cleaned) return std::unexpected(std::move(cleaned.error()));
      // Both clean-ups are merged into one report, so the final message covers them together. The
      // freed total stops at the largest 64-bit value instead of wrapping round.
      for (std::string& name : cleaned->skipped) result.report.skipped.push_back(std::move(name));
      result.report.freed = sum_capped(result.report.freed, cleaned->freed);
    }
  } else if (!target.to_portable && is_folder_followed(source)) {
    // Kept aside, so that the next start does not find a portable folder and fall back into
    // Portable mode.
    const fs::path backup = unique_backup_dir(*location.exe_dir);
    std::error_code ec;
    fs::rename(source, backup, ec);
    // A failed rename does not fail the move. The backup path stays unset, and outcome_message()
    // then leaves out the sentence about the kept folder.
    if (!ec) result.backup = backup;
  }
  return result;
}

std::string outcome_message(const MigrationRequest& request, std::uint64_t copied,
                            const OldDataResult& old) {
  std::string message = fmt::format("Switched to {}.", label(request.target));
  if (request.copy_data && copied > 0) message += fmt::format(" Copied {}.", format_size(copied));
  if (request.remove_old) {
    // Skipped files take precedence over the freed size: with two files skipped and 5 MB freed,
    // the message names the two files and not the size.
    if (!old.report.skipped.empty()) {
      message += fmt::format(" Cleaned up old folder ({} in-use file(s) skipped: {}).",
                             old.report.skipped.size(), fmt::join(old.report.skipped, ", "));
    } else if (old.report.freed > 0) {
      message += fmt::format(" Freed {} from old folder.", format_size(old.report.freed));
    } else {
      message += " Cleaned up old folder.";
    }
  } else if (old.backup) {
    message += fmt::format(
        " Old portable folder kept safely as {}/ so Standard mode stays active on restart.",
        last_component_text(*old.backup));
  }
  return message;
}

}  // namespace

MigrationStatus MigrationProgress::status_text() const {
  // The three values are loaded one after another while the worker may be storing new ones, so
  // they need not belong to the same moment. They are fit for display, not for deciding whether
  // the move is done.
  const MigrationPhase now = phase.load(std::memory_order_relaxed);
  MigrationStatus status{
      {}, done.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed)};
  switch (now) {
    case MigrationPhase::Scanning:
      status.text = "Scanning files...";
      break;
    case MigrationPhase::Copying:
      // The total may be zero, as when the folder holds no bytes, and the counts are dropped then.
      // With 1536 bytes done of 3 MB the text reads "Copying files... 1.5 KB / 3.0 MB".
      status.text = status.total > 0
                        ? fmt::format("Copying files... {} / {}", format_size(status.done),
                                      format_size(status.total))
                        : "Copying files...";
      break;
    case MigrationPhase::Finalizing:
      status.text = "Finalizing switch...";
      break;
  }
  return status;
}

MigrationResult migrate(const MigrationRequest& request, MigrationProgress* progress) {
  auto target = check_request(request);
  if (!target) return std::unexpected(std::move(target.error()));
  const fs::path source = *request.location.data_dir;
  if (auto probed = probe_sides(request, *target); !probed) {
    return std::unexpected(std::move(probed.error()));
  }

  std::error_code ec;
  // The return value is false for a folder that already exists, so only ec tells a failure.
  fs::create_directories(target->dir, ec);
  if (ec) {
    return std::unexpected(fmt::format("Could not create destination folder '{}': {}",
                                       target->dir.string(), ec.message()));
  }
  // A settings path without a folder part has an empty parent, and there is nothing to create for
  // it.
  if (const fs::path settings_dir = target->settings_path.parent_path(); !settings_dir.empty()) {
    fs::create_directories(settings_dir, ec);
    if (ec) {
      return std::unexpected(fmt::format("Could not create destination settings folder '{}': {}",
                                         settings_dir.string(), ec.message()));
    }
  }

  std::uint64_t copied = 0;
  // A source folder that does not exist is no error: the switch goes on with nothing copied.
  if (request.copy_data && is_folder_followed(source)) {
    auto done = copy_data_folder(source, target->dir, progress);
    if (!done) return std::unexpected(std::move(done.error()));
    copied = *done;
  }
  set_phase(progress, MigrationPhase::Finalizing);

  // The settings must be written after the copy, or a settings file from the old folder could
  // replace the adjusted ones.
  auto settings = destination_settings(request, source, *target);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The marker changes only once files and settings are in place, so a failure before this point
  // leaves it as it was for the next start.
  if (auto marked = update_marker(*request.location.portable_marker, target->to_portable);
      !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  // Done before the old folder is handled, because that step may delete or rename it.
  log::open_log_file(target->dir);

  // This step comes last because it is the one that can delete the user's old data.
  auto old = handle_old_data(request, source, *target);
  if (!old) return std::unexpected(std::move(old.error()));

  // The caller gets a changed copy and has to adopt it; the location in the request stays as it
  // was.
  StorageLocation location = request.location;
  location.data_dir = target->dir;
  location.settings_path = target->settings_path;
  location.mode = request.target;
  // Built before the return statement, which moves the skipped names and the backup path out of
  // old while the message still needs to read them.
  std::string message = outcome_message(request, copied, *old);
  return MigrationOutcome{std::move(*settings),
                          std::move(message),
                          std::move(old->report.skipped),
                          old->report.freed,
                          std::move(location),
                          std::move(old->backup),
                          copied};
}

MigrationJob spawn_migration_worker(MigrationRequest request) {
  // Owned jointly by the worker and the returned job, so the counters stay valid for whichever
  // side lasts longer. The lambda therefore copies this pointer, while it takes the sender and the
  // request by move.
  auto progress = std::make_shared<MigrationProgress>();
  auto [sender, receiver] = base::channel<MigrationResult>();
  base::spawn_worker("velmor-storage-migrate", "spawn storage migration worker",
                     [tx = std::move(sender), request = std::move(request), progress]() mutable {
                       // One result is sent for each job, success or error alike, and the raw
                       // pointer is valid throughout the call because the lambda holds its own
                       // share.
                       tx.send(migrate(request, progress.get()));
                     });
  return MigrationJob{std::move(receiver), std::move(progress)};
}

// Changes the mode through the marker, without copying data or writing settings. The result is a
// changed copy of the location, and after an error the caller keeps using the one it passed in.
// Unlike migrate(), it does not refuse a request for the mode already in use.
std::expected<StorageLocation, std::string> switch_mode_in_place(const StorageLocation& location,
                                                                 bool to_portable) {
  if (location.mode == StorageMode::Custom) {
    return std::unexpected("Storage folder is set via --data and cannot be toggled here.");
  }
  if (!to_portable && location.forced) {
    return std::unexpected("Portable / Local mode was forced via --portable for this launch.");
  }
  if (!location.exe_dir) return std::unexpected("Could not determine the application folder.");
  if (!location.portable_marker) {
    return std::unexpected("Could not determine portable.txt location.");
  }
  if (!location.portable_dir) {
    return std::unexpected("Could not determine portable/ folder location.");
  }
  const fs::path& marker = *location.portable_marker;
  const fs::path& portable = *location.portable_dir;
  StorageLocation switched = location;

  if (to_portable) {
    if (auto probed = probe_writable(*location.exe_dir); !probed)
      return std::unexpected(probed.error());
    // The folder is probed only if it exists; a missing one is accepted and not created here.
    if (exists_followed(portable)) {
      if (auto probed = probe_writable(portable); !probed) return std::unexpected(probed.error());
    }
    // The marker is written after both probes, so a folder that fails its probe leaves the marker
    // unchanged.
    if (auto written = replace_file(marker, PORTABLE_MARKER_TEXT); !written) {
      return std::unexpected(fmt::format(
          "Could not create {} ({}). Move the app to a writable folder to use Portable / Local "
          "mode.",
          marker.string(), written.error()));
    }
    switched.data_dir = portable;
    switched.settings_path = portable / SETTINGS_FILE;
    switched.mode = StorageMode::Portable;
    return switched;
  }

  // Checked before anything changes: a refusal keeps the marker, so the next start is still
  // portable and finds its data.
  const bool portable_folder = is_folder_followed(portable);
  // A missing or empty folder passes. An empty one is removed further down, since a portable
  // folder left behind can bring the next start back into Portable mode.
  if (portable_folder && !dir_is_empty(portable)) {
    return std::unexpected(fmt::format(
        "The portable/ folder at '{}' already contains files. Open Settings -> System -> "
        "Storage to switch modes and move or clean it up safely.",
        portable.string()));
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) {
    fs::remove(marker, ec);
    if (ec) {
      return std::unexpected(fmt::format("Could not remove {}: {}", marker.string(), ec.message()));
    }
  }
  // fs::remove() deletes a folder only when it is empty, so files that turn up after the check
  // above are kept. A failure here does not stop the switch.
  if (portable_folder) fs::remove(portable, ec);
  switched.data_dir = location.appdata_dir;
  switched.settings_path = location.standard_settings_path();
  switched.mode = StorageMode::Standard;
  return switched;
}

}  // namespace velmor::storage
