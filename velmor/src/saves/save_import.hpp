// Putting save files into the live save folder, with a backup of the replaced ones, and taking
// them out again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::platform {
class Clock;
}

namespace velmor::saves {

struct ImportReport {
  std::vector<std::string> imported;            // names as written into the live folder
  std::optional<std::filesystem::path> backup;  // absent when there was nothing to replace

  bool operator==(const ImportReport&) const = default;
};

// Backs up the live save files under save_backups/backup_<seconds>, then replaces them with
// `files` (as collect_import_files gave them) and writes the archive's format record. Two files
// that would take one name are refused before anything is done. The new files are copied into a
// staging folder first, so a failed copy leaves the live folder as it was, and a failure while
// they are renamed in puts the old files back.
[[nodiscard]] std::expected<ImportReport, std::string> import_saves(
    const std::filesystem::path& data_dir, std::span<const std::filesystem::path> files,
    const platform::Clock& clock);

// Copies the live save files into `destination`; the names written, in order.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> export_saves(
    const std::filesystem::path& data_dir, const std::filesystem::path& destination);

}  // namespace velmor::saves
