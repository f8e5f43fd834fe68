// The saved form of the file-system service in a save state: its archives, open directories,
// counters, storage-speed ticks and transfer buffer, in the compact encoding. Host folders and
// files travel relative to the storage folder, so a state only ever reaches inside the running
// one. The open files travel apart (open_files_saved.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/open_file.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"

namespace velmor::core::services {

// Room a directory listing reserves before its records arrive.
inline constexpr std::size_t DIR_RECORD_RESERVATION = 26214;

// The archives, counters, directories, priority, both busy-until ticks and the transfer
// buffer. Fails with 13 for a host folder outside `fs.storage_root` or not valid UTF-8.
[[nodiscard]] base::Status<base::WireError> write_fs_state(base::WireWriter& w, const Fs& fs);
// A new Fs with no storage root, open files or downloadable content (the load keeps the
// running ones); its archive folders lie under `storage_root`, the running storage folder.
[[nodiscard]] base::Result<Fs, base::WireError> read_fs_state(
    base::WireReader& r, const std::filesystem::path& storage_root);

// In ascending handle order: each id, binary path and host folder.
[[nodiscard]] base::Status<base::WireError> write_archive_map(
    base::WireWriter& w, const std::map<std::uint64_t, fs::Archive>& archives,
    const std::filesystem::path& storage_root);
[[nodiscard]] base::Status<base::WireError> write_archive_entry(
    base::WireWriter& w, const fs::Archive& archive, const std::filesystem::path& storage_root);
// A repeated handle replaces the earlier entry.
[[nodiscard]] base::Result<std::map<std::uint64_t, fs::Archive>, base::WireError> read_archive_map(
    base::WireReader& r, const std::filesystem::path& storage_root);
[[nodiscard]] base::Result<fs::Archive, base::WireError> read_archive_entry(
    base::WireReader& r, const std::filesystem::path& storage_root);

// In ascending id order: each listing and its read position.
void write_directory_map(base::WireWriter& w,
                         const std::map<std::uint32_t, fs::OpenDirectory>& directories);
void write_open_directory(base::WireWriter& w, const fs::OpenDirectory& directory);
// Name, is_directory, size.
void write_dir_record(base::WireWriter& w, const host_archive::DirEntry& entry);
[[nodiscard]] base::Result<std::map<std::uint32_t, fs::OpenDirectory>, base::WireError>
read_directory_map(base::WireReader& r);
// A read position past the listing's end is refused (14).
[[nodiscard]] base::Result<fs::OpenDirectory, base::WireError> read_open_directory(
    base::WireReader& r);
[[nodiscard]] base::Result<std::vector<host_archive::DirEntry>, base::WireError> read_dir_records(
    base::WireReader& r);

// The pieces of `host` below `storage_root`, compared by whole components (none for the root
// itself); nothing when it lies elsewhere.
[[nodiscard]] std::optional<std::vector<std::string>> host_path_pieces(
    const std::filesystem::path& storage_root, const std::filesystem::path& host);
// The pieces joined by '/', as a string. Fails with 13, writing nothing, for a piece that is not
// valid UTF-8.
[[nodiscard]] base::Status<base::WireError> write_host_pieces(
    base::WireWriter& w, const std::vector<std::string>& pieces);
// `host` relative to `storage_root`, its pieces joined by '/' (empty for the root itself), as
// a string. Fails with 13, writing nothing, for a path outside the root or not valid UTF-8.
[[nodiscard]] base::Status<base::WireError> write_host_path(
    base::WireWriter& w, const std::filesystem::path& storage_root,
    const std::filesystem::path& host);
// The pieces of such a path. An empty, absolute, ".", ".." piece or one holding ':' or a
// NUL is refused (14): nothing read walks out of the storage folder.
[[nodiscard]] base::Result<std::vector<std::string>, base::WireError> read_host_path(
    base::WireReader& r);

}  // namespace velmor::core::services
