// The file-system service's state inside the System: where emulated storage lives, its open
// archives, files and directories, the counters that name them and the storage-speed model.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch_target.hpp"
#include "velmor-core/src/services/fs/fs_requests.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"
#include "velmor-core/src/services/fs/open_file.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// Session names of opened files and directories.
inline constexpr std::string_view FS_FILE_SESSION = "FSFile";
inline constexpr std::string_view FS_DIRECTORY_SESSION = "FSDirectory";

struct Fs {
  std::filesystem::path storage_root;     // "user", or <data folder>/user
  std::vector<std::uint8_t> read_buffer;  // reused by file reads
  std::map<std::uint64_t, fs::Archive> archives;
  std::map<std::uint32_t, fs::OpenFile> files;
  std::map<std::uint32_t, fs::OpenDirectory> directories;
  std::uint64_t next_archive_handle = 0;      // incremented before use: the first handle is 1
  std::array<std::uint64_t, 2> busy_until{};  // per device, the tick its last transfer ends
  std::uint32_t next_file_id = 0;             // incremented before use
  std::uint32_t next_directory_id = 0;        // incremented before use, apart from the files
  std::uint32_t priority = 0;
  // The downloadable content installed for the title (the loader fills it).
  std::vector<fs::DlcTitle> dlc;

  // The emulated storage now lives at `root`: the open archives and host files below the old
  // root follow it, so their next access reaches the new folder, not the old one.
  void move_storage_root(std::filesystem::path root);

  // Stores the file under the next file id and returns that id.
  std::uint32_t register_file(std::string path_text, fs::FileKind kind);
  // Stores the listing, read position 0, under the next directory id and returns that id.
  std::uint32_t register_directory(std::vector<host_archive::DirEntry> entries);

  // A new "FSFile" client session carrying the file id, sent in a handle reply to `id`.
  static void reply_open(System& system, CommandBuffer buffer, std::uint16_t id,
                         std::uint32_t file_id);
  // A new "FSDirectory" client session carrying the directory id; returns its handle.
  static std::uint32_t new_directory_session(System& system, std::uint32_t directory_id);

  // A file of the running title's own image: kind 0 the RomFS, 1 and 2 the code, 5 the
  // update's RomFS. The new file id, or none after logging why.
  static std::optional<std::uint32_t> open_self_ncch(System& system, std::uint32_t kind);
  // A file of a title on the SD card: the title itself, its update or downloadable content.
  static std::optional<std::uint32_t> open_sd_title(System& system, std::uint64_t title_id,
                                                    std::uint16_t content_index,
                                                    std::uint32_t kind);
  // OpenFile and OpenFileDirectly in an archive without host folder: SelfNCCH, the NCCH
  // archive, or an unknown id (always refused).
  static std::optional<std::uint32_t> open_without_host_folder(
      System& system, std::uint32_t archive_id, const std::optional<fs::BinaryPath12>& binary_path,
      std::uint32_t path_type, std::uint32_t path_size, std::uint32_t path_address);

  // Requests on an opened file or directory, by the id its session carries. False for the
  // commands these sessions do not have.
  static bool handle_file_request(System& system, CommandBuffer buffer, std::uint32_t header,
                                  std::uint32_t file_id);
  static bool handle_directory_request(System& system, CommandBuffer buffer, std::uint32_t header,
                                       std::uint32_t directory_id);
  // The port table's form for "fs:USER", "FSFile" and "FSDirectory": the session's name tells
  // a file's or a directory's requests from the service's own commands.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header,
                             const DispatchTarget& target);
  // The fs:USER commands; false for an id the service does not have (the dispatcher then
  // answers it as unimplemented).
  static bool handle_user_request(System& system, CommandBuffer buffer, std::uint32_t header);

  // A file of a host-folder archive, created first when bit 2 of the flags asks (the read and
  // write bits are not looked at), stored under the next file id.
  static fs::GuestResult<std::uint32_t> open_file(System& system,
                                                  const std::filesystem::path& folder,
                                                  const fs::PathArg& path, std::uint32_t flags);
};

// Storage under "user" (relative), or under data_dir/"user" when a data folder is given.
[[nodiscard]] Fs new_fs_state(const std::optional<std::filesystem::path>& data_dir);

}  // namespace velmor::core::services
