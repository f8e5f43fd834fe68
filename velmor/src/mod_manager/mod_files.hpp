// Moving, copying and counting mod files, with the "Copying" progress reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor/src/menus/look/format_size.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"

namespace velmor::mod_manager {

// The byte counts of every mod-manager progress line are the menus' own.
using menus::format_size;

// Bytes of the one buffer a run copies through.
inline constexpr std::size_t COPY_BUFFER_SIZE = 65536;
// A byte report is due once this much more was written since the last one.
inline constexpr std::uint64_t REPORT_BYTES_STEP = 2 * 1024 * 1024;
// A file report is due once more than this many files were done since the last one.
inline constexpr std::uint64_t REPORT_FILES_STEP = 49;

// Shared by every copy step of one run; the byte sums saturate.
struct CopyCounters {
  std::uint64_t files_done = 0;
  std::uint64_t files_at_last_report = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_at_last_report = 0;
  std::uint64_t files_total = 0;
  bool bytes_known = false;
  std::uint64_t bytes_total = 0;
};

// A progress sink for callers that show none.
void ignore_progress(ModProgress report);

// One "Copying" report. Without any totals (a move's own copy) the detail counts what was done:
// "Copied {} files ({})".
void report_copy_progress(const ProgressSink& progress, std::uint64_t files_done,
                          std::uint64_t files_total, std::uint64_t bytes_done, bool bytes_known,
                          std::uint64_t bytes_total);

// Copies one file through `buffer`, replacing the destination, with a report per 2 MiB.
[[nodiscard]] base::Status<std::string> copy_file_with_progress(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    std::span<std::uint8_t> buffer, CopyCounters& counters, const ProgressSink& progress,
    const CancelFlag& cancel);

// Copies what `list_mod_dir` lists, a report per 50 files. A link is copied only as the regular
// file it resolves to inside `source`; other links and special files are skipped with a warning.
// With `skip_code_files` the code files at the top stay behind.
[[nodiscard]] base::Status<std::string> copy_tree_with_progress(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    bool skip_code_files, std::span<std::uint8_t> buffer, CopyCounters& counters,
    const ProgressSink& progress, const CancelFlag& cancel);

// Renames the whole folder when it can, else entry by entry, copying (and then removing) what
// cannot be renamed: folders merge, files are replaced. What was moved stays moved on failure.
[[nodiscard]] base::Status<std::string> move_tree(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  bool skip_code_files,
                                                  const ProgressSink& progress,
                                                  const CancelFlag& cancel);

// Renames over an existing file, or copies and removes the source.
[[nodiscard]] base::Status<std::string> move_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

struct TreeCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const TreeCount&) const = default;
};

// Files and their bytes below the folder, no link followed, unreadable entries left out;
// saturates.
[[nodiscard]] TreeCount count_tree(const std::filesystem::path& folder);

}  // namespace velmor::mod_manager
