// The file work of a data-folder move: writability probes, the list of files to copy, the copy
// with progress, and the name kept for an old portable folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmor::storage {

struct MigrationProgress;

// One file to copy; `size` is the source's size when it was scanned.
struct CopyEntry {
  std::filesystem::path source;
  std::filesystem::path destination;
  std::uint64_t size = 0;

  bool operator==(const CopyEntry&) const = default;
};

// The copy buffer's length: one buffer per migration.
inline constexpr std::size_t COPY_BUFFER_SIZE = 262'144;

// Nothing when a file can be created in the folder (or in its nearest existing ancestor, when
// the folder is still to be made); otherwise the text for the user.
[[nodiscard]] std::expected<void, std::string> probe_writable(const std::filesystem::path& folder);

// Appends the regular files below `folder` to `entries`, each with its place below
// `destination_root`, and adds their sizes to `total` (saturating). Links and anything that is
// neither a file nor a folder are skipped, and so are "settings.toml" and "velmor.log" directly
// under `root`.
[[nodiscard]] std::expected<void, std::string> collect_files(
    const std::filesystem::path& root, const std::filesystem::path& folder,
    const std::filesystem::path& destination_root, std::vector<CopyEntry>& entries,
    std::uint64_t& total);

// Copies one scanned file through `buffer`, adding to `copied` (saturating) and storing it as the
// progress's `done` after every chunk. Fails on any read or write error, when the file no longer
// holds `expected_size` bytes, and when the copy cannot be flushed to the disk; the error is the
// cause as text.
[[nodiscard]] std::expected<void, std::string> copy_file_with_progress(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    std::uint64_t expected_size, std::span<std::byte> buffer, MigrationProgress* progress,
    std::uint64_t& copied);

// Where an old portable folder is kept: "portable_backup", else the first free of
// "portable_backup_2" to "portable_backup_999", else "portable_backup_" and the process id.
[[nodiscard]] std::filesystem::path unique_backup_dir(const std::filesystem::path& exe_dir);

}  // namespace velmor::storage
