// The title's file-system requests carried out on a host folder (save data, extra data, system
// saves, the SD card), and the archive's format record beside the folder.
//
// Every operation resolves its guest path text inside the folder, walks it without following
// links (a link on the way is RESULT_FS_INVALID_PATH; a link at the end is listed, deleted and
// renamed as itself but never opened or written), checks what the console checks and then acts.
// Names are matched exactly first, then ASCII case-blind (first match in byte order), for the
// existence checks too; new names keep the guest's case. Host failures are logged and answered
// RESULT_FS_HOST_ERROR. Nothing is kept between calls: the checks read the disk as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"
#include "velmor-core/src/services/host_archive/format_info.hpp"
#include "velmor-core/src/services/host_archive/host_path.hpp"

namespace velmor::core::services::host_archive {

struct DirEntry {
  std::string name;        // the host name, invalid UTF-8 replaced by U+FFFD
  std::uint64_t size = 0;  // 0 for directories
  bool is_directory = false;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

class HostArchive {
 public:
  HostArchive() = delete;

  using Folder = std::filesystem::path;

  [[nodiscard]] static fs::GuestResult<HostPath> resolve(const Folder& folder,
                                                         std::string_view path) {
    return resolve_path(folder, path);
  }

  // Creates a file of `size` zero bytes; never replaces anything.
  [[nodiscard]] static fs::GuestStatus create_file(const Folder& folder, std::string_view path,
                                                   std::uint64_t size);
  [[nodiscard]] static fs::GuestStatus delete_file(const Folder& folder, std::string_view path);
  // Fails on an existing target instead of replacing it.
  [[nodiscard]] static fs::GuestStatus rename_file(const Folder& folder, std::string_view source,
                                                   std::string_view target);
  // Creates this one directory, not its parents.
  [[nodiscard]] static fs::GuestStatus create_directory(const Folder& folder,
                                                        std::string_view path);
  // The archive folder itself is never deleted.
  [[nodiscard]] static fs::GuestStatus delete_directory(const Folder& folder, std::string_view path,
                                                        bool recursive);
  [[nodiscard]] static fs::GuestStatus rename_directory(const Folder& folder,
                                                        std::string_view source,
                                                        std::string_view target);
  // The entries sorted by the bytes of their names.
  [[nodiscard]] static fs::GuestResult<std::vector<DirEntry>> read_directory(const Folder& folder,
                                                                             std::string_view path);
  // The path to keep for the open file; with `create` a missing file is created empty.
  [[nodiscard]] static fs::GuestResult<HostPath> open_file(const Folder& folder,
                                                           std::string_view path, bool create);

  // File access by the path open_file gave, walked again on every call. read_at returns the
  // bytes read (0 when the file cannot be opened); write_at the bytes written, or 0 after
  // logging "fs: writing {} failed: {}".
  [[nodiscard]] static std::size_t read_at(const HostPath& file, std::uint64_t offset,
                                           base::MutableBytes buffer);
  [[nodiscard]] static std::size_t write_at(const HostPath& file, std::uint64_t offset,
                                            base::Bytes bytes);
  [[nodiscard]] static fs::GuestStatus set_len(const HostPath& file, std::uint64_t size);
  // The file's current length; 0 when it cannot be opened.
  [[nodiscard]] static std::uint64_t file_size(const HostPath& file);

  // Replaces whatever is at the folder with an empty folder and writes the format record.
  [[nodiscard]] static fs::GuestStatus format(const Folder& folder, const FormatInfo& info);
  // Nothing when the folder is no directory or the record is unreadable or short.
  [[nodiscard]] static std::optional<FormatInfo> read_format_info(const Folder& folder);
  // Removes the folder and its format record.
  [[nodiscard]] static fs::GuestStatus wipe(const Folder& folder);
};

}  // namespace velmor::core::services::host_archive
