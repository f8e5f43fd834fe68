// Import with a backup and a staging folder, and export, of the game's save files.
#include "velmor/src/saves/save_import.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/host_archive/format_info.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/src/storage/replace_file.hpp"

namespace velmor::saves {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Reads a save-sized file whole and puts it at `target` through a flushed temporary file, so a
// failed copy leaves no half file there. The error is the system's text.
std::expected<void, std::string> copy_save_file(const fs::path& source, const fs::path& target) {
  auto file = base::RegularFile::open(source);
  if (!file) return std::unexpected(system_text(file.error()));
  if (file->size() > MAX_SAVE_SIZE) return std::unexpected(system_text(EFBIG));
  std::vector<std::uint8_t> bytes(file->size());
  if (file->pread_full(0, bytes) != bytes.size()) return std::unexpected(system_text(EIO));
  if (auto written = base::write_file_replacing(target, bytes); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

bool lexists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name a live save file is copied under: upper-cased, except for a case twin ("00.sav"
// beside "00.SAV") whose upper-cased name an earlier file took, which keeps its own (no other
// file of the folder has it; an all-upper name sorts before its twins). `taken` gains the name.
std::string distinct_copy_name(const std::string& name, std::vector<std::string>& taken) {
  std::string target = save_target_name(name);
  if (std::find(taken.begin(), taken.end(), target) != taken.end()) target = name;
  taken.push_back(target);
  return target;
}

struct Backup {
  fs::path folder;
  std::vector<fs::path> held;  // the live files the folder holds a copy of
};

// The backup folder, made new: a name that is already taken fails, so an older backup is never
// written over.
std::expected<Backup, std::string> make_backup(const fs::path& data_dir,
                                               std::span<const fs::path> existing,
                                               const platform::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  const auto secs =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  const fs::path root = data_dir / "save_backups";
  fs::path folder = root / fmt::format("backup_{}", secs);
  if (lexists(folder)) {
    for (int n = 1; n <= 999; ++n) {
      fs::path candidate = root / fmt::format("backup_{}_{}", secs, n);
      if (!lexists(candidate)) {
        folder = std::move(candidate);
        break;
      }
    }
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("Could not create backup folder: " + ec.message());
  if (::mkdir(folder.c_str(), 0777) != 0) {
    return std::unexpected("Could not create backup folder: " + system_text(errno));
  }
  Backup backup{.folder = folder, .held = {}};
  std::vector<std::string> taken;
  for (const fs::path& file : existing) {
    const std::string name = file.filename().string();
    if (!base::is_valid_utf8(name)) continue;
    const std::string target = distinct_copy_name(name, taken);
    if (auto copied = copy_save_file(file, folder / target); !copied) {
      return std::unexpected(fmt::format("Backup failed for {}: {}", name, copied.error()));
    }
    backup.held.push_back(file);
  }
  const fs::path record = format_header_path(data_dir);
  if (is_plain_file(record)) {
    // The backup is complete without the record; a failed copy of it is no reason to stop.
    (void)copy_save_file(record, folder / record.filename());
  }
  return backup;
}

// Removes the staging folder with whatever is left in it when it goes.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::expected<ImportReport, std::string> import_saves(const fs::path& data_dir,
                                                      std::span<const fs::path> files,
                                                      const platform::Clock& clock) {
  // Every name first: two files that would take one name are refused before anything changes,
  // as the second would silently replace the first.
  std::vector<std::pair<std::string, const fs::path*>> targets;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    if (!base::is_valid_utf8(name)) return std::unexpected("Invalid save filename");
    std::string target = save_target_name(name);
    const auto twin = std::find_if(targets.begin(), targets.end(),
                                   [&](const auto& taken) { return taken.first == target; });
    if (twin != targets.end()) {
      return std::unexpected(
          fmt::format("{} and {} would both be imported as {}; pick only one of them.",
                      twin->second->string(), file.string(), target));
    }
    targets.emplace_back(std::move(target), &file);
  }

  const fs::path live = save_dir(data_dir);
  const std::vector<fs::path> existing = list_save_files(live);
  ImportReport report;
  std::vector<fs::path> backed_up;
  if (!existing.empty()) {
    auto backup = make_backup(data_dir, existing, clock);
    if (!backup) return std::unexpected(std::move(backup.error()));
    report.backup = std::move(backup->folder);
    backed_up = std::move(backup->held);
  }
  std::error_code ec;
  fs::create_directories(live, ec);
  if (ec) return std::unexpected("Could not create save folder: " + ec.message());

  // The new files go to a staging folder beside the live one (the same file system, so they
  // can be renamed in), and the live files are touched only once every copy is complete.
  const StagingFolder staging(live.parent_path() / fmt::format(".{}.import", TITLE_ID));
  fs::remove_all(staging.path(), ec);
  if (!fs::create_directory(staging.path(), ec) || ec) {
    return std::unexpected("Could not create save folder: " +
                           (ec ? ec.message() : system_text(EEXIST)));
  }
  for (const auto& [target, file] : targets) {
    if (auto copied = copy_save_file(*file, staging.path() / target); !copied) {
      return std::unexpected(fmt::format("Could not copy {}: {}", target, copied.error()));
    }
    report.imported.push_back(target);
  }

  // The old files (only those the backup holds a copy of) move aside into the staging folder
  // under their own names, so that a rename failing part-way can put them back.
  const fs::path aside = staging.path() / ".old";
  std::vector<std::string> moved_aside;
  std::vector<std::string> moved_in;
  const auto undo = [&](const std::string& failure) {
    std::error_code undo_error;
    bool restored = true;
    for (const std::string& name : moved_in) {
      fs::remove(live / name, undo_error);
      if (undo_error) restored = false;
    }
    for (const std::string& name : moved_aside) {
      fs::rename(aside / name, live / name, undo_error);
      if (undo_error) restored = false;
    }
    if (moved_aside.empty() || !report.backup) return std::unexpected(failure);
    if (restored) return std::unexpected(failure + ". The earlier saves were put back.");
    return std::unexpected(
        fmt::format("{}. The earlier saves are in {}.", failure, report.backup->string()));
  };
  if (!backed_up.empty() && (!fs::create_directory(aside, ec) || ec)) {
    return std::unexpected("Could not create save folder: " +
                           (ec ? ec.message() : system_text(EEXIST)));
  }
  for (const fs::path& old : backed_up) {
    const std::string name = old.filename().string();
    fs::rename(old, aside / name, ec);
    if (ec) return undo(fmt::format("Could not replace {}: {}", name, ec.message()));
    moved_aside.push_back(name);
  }
  for (const auto& [name, file] : targets) {
    fs::rename(staging.path() / name, live / name, ec);
    if (ec) return undo(fmt::format("Could not copy {}: {}", name, ec.message()));
    moved_in.push_back(name);
  }

  const auto record = core::services::host_archive::encode_format_record(
      {.total_size = static_cast<std::uint32_t>(MAX_SAVE_SIZE),
       .directories = 1,
       .files = 4,
       .duplicate_data = true});
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  if (auto written = storage::replace_file(format_header_path(data_dir), bytes); !written) {
    return std::unexpected("Could not write save format header: " + written.error());
  }
  return report;
}

std::expected<std::vector<std::string>, std::string> export_saves(const fs::path& data_dir,
                                                                  const fs::path& destination) {
  const std::vector<fs::path> files = list_save_files(save_dir(data_dir));
  if (files.empty()) {
    return std::unexpected(
        "No live save files found yet \u2014 start the game once to create a save.");
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected("Could not create export folder: " + ec.message());
  std::vector<std::string> exported;
  std::vector<std::string> taken;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    if (!base::is_valid_utf8(name)) return std::unexpected("Invalid save filename");
    std::string target = distinct_copy_name(name, taken);
    if (auto copied = copy_save_file(file, destination / target); !copied) {
      return std::unexpected(fmt::format("Could not export {}: {}", target, copied.error()));
    }
    exported.push_back(std::move(target));
  }
  return exported;
}

}  // namespace velmor::saves
