// Removing and measuring storage folders: the name, root and overlap guards, the walks that never
// enter a symbolic link, and the leftover clean-up with its worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace velmor::storage {

struct CleanupReport {
  std::vector<std::string> skipped;  // names of the files that could not be deleted, in order met
  std::uint64_t freed = 0;           // bytes of the files deleted; saturates

  bool operator==(const CleanupReport&) const = default;
};

// What the leftover scan and the storage size scan send.
struct LeftoverMeasure {
  bool found = false;
  std::uint64_t bytes = 0;

  bool operator==(const LeftoverMeasure&) const = default;
};

// A clean-up's report, or the text of its refusal.
using CleanupResult = std::expected<CleanupReport, std::string>;

// Nothing when `folder` may be deleted: its name is "velmor" or "portable" (ASCII case-blind),
// it is one of `roots`, and it neither is, holds nor lies inside `destination`. Otherwise the
// refusal of the first rule it breaks.
[[nodiscard]] std::expected<void, std::string> check_removable(
    const std::filesystem::path& folder, const std::filesystem::path& destination,
    std::span<const std::filesystem::path> roots);

// The guards, then the whole folder; a missing folder gives an empty report.
[[nodiscard]] CleanupResult remove_storage_folder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& destination,
                                                  std::span<const std::filesystem::path> roots);

// Deletes the tree at `path` depth first, never following a symbolic link (a link is deleted
// itself). Files that cannot go are named in `skipped`; nothing else is reported.
void remove_tree(const std::filesystem::path& path, CleanupReport& report);

// The guards, then only "settings.toml" and "settings.toml.bad" of a separate settings folder,
// and the folder itself once it is empty. The active settings folder is refused.
[[nodiscard]] CleanupResult clean_settings_folder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& destination,
                                                  const OptionalPath& active_settings_dir,
                                                  std::span<const std::filesystem::path> roots);

// True only when the folder can be listed and holds no entry at all.
[[nodiscard]] bool dir_is_empty(const std::filesystem::path& folder);

// Bytes of the regular files in the tree, links not followed and counted as 0; saturates.
[[nodiscard]] std::uint64_t tree_size(const std::filesystem::path& path);

// Whether a non-empty `folder` or settings files in `settings_dir` exist, and their bytes. A
// `folder` that is a link to a folder is measured as that folder; links inside count 0.
[[nodiscard]] LeftoverMeasure measure_leftover(const OptionalPath& folder,
                                               const OptionalPath& settings_dir);

// Deletes the Standard data that a Portable installation left behind.
[[nodiscard]] CleanupResult cleanup_leftover(const StorageLocation& location);

// Runs cleanup_leftover on the thread "velmor-storage-cleanup"; its one result comes over the
// receiver.
[[nodiscard]] base::Receiver<CleanupResult> spawn_cleanup(StorageLocation location);

}  // namespace velmor::storage
