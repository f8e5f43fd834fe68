// The fs:USER requests read into typed records: each command keeps its words at its own
// positions, so every reader names them once here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/host_archive/format_info.hpp"

namespace velmor::core::services::fs {

// A path argument: its type, its size in bytes and where its bytes lie in guest memory.
struct PathArg {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::uint32_t address = 0;
};

// An archive id with its raw archive path (OpenArchive, GetFormatInfo).
struct ArchiveArg {
  std::uint32_t id = 0;
  std::uint32_t path_size = 0;
  std::uint32_t path_address = 0;
};

struct OpenFileRequest {
  std::uint64_t handle = 0;
  PathArg path;
  std::uint32_t flags = 0;
};

struct OpenFileDirectlyRequest {
  ArchiveArg archive;
  PathArg path;
  std::uint32_t flags = 0;
};

// DeleteFile, DeleteDirectory(Recursively), CreateDirectory and OpenDirectory.
struct PathRequest {
  std::uint64_t handle = 0;
  PathArg path;
};

struct CreateFileRequest {
  std::uint64_t handle = 0;
  PathArg path;
  std::uint64_t size = 0;
};

// RenameFile and RenameDirectory; the target's archive handle is not read: renames stay in
// the source archive.
struct RenameRequest {
  std::uint64_t handle = 0;
  PathArg source;
  PathArg target;
};

struct FormatSaveDataRequest {
  ArchiveArg archive;
  host_archive::FormatInfo info;
};

inline constexpr std::size_t EXTDATA_INFO_SIZE = 12;

struct ExtDataRequest {
  std::array<std::uint8_t, EXTDATA_INFO_SIZE> info{};  // media type word, then the u64 id
  std::uint32_t directories = 0;
  std::uint32_t files = 0;
  std::array<std::uint32_t, 2> echoed{};  // words 10 and 11, handed back by CreateExtSaveData
};

[[nodiscard]] OpenFileRequest read_open_file(CommandBuffer buffer);
[[nodiscard]] OpenFileDirectlyRequest read_open_file_directly(CommandBuffer buffer);
// DeleteFile and the directory deletions: path address at word 7.
[[nodiscard]] PathRequest read_delete(CommandBuffer buffer);
[[nodiscard]] PathRequest read_create_directory(CommandBuffer buffer);
[[nodiscard]] PathRequest read_open_directory(CommandBuffer buffer);
[[nodiscard]] CreateFileRequest read_create_file(CommandBuffer buffer);
[[nodiscard]] RenameRequest read_rename(CommandBuffer buffer);
// OpenArchive and GetFormatInfo: id 1, path size 3, path address 5.
[[nodiscard]] ArchiveArg read_archive_arg(CommandBuffer buffer);
// FormatOwnSaveData: the format parameters at words 1, 2, 3 and 6.
[[nodiscard]] host_archive::FormatInfo read_format_own_save_data(CommandBuffer buffer);
[[nodiscard]] FormatSaveDataRequest read_format_save_data(CommandBuffer buffer);
[[nodiscard]] ExtDataRequest read_ext_data(CommandBuffer buffer);
// The archive handle of CloseArchive: words 1-2.
[[nodiscard]] std::uint64_t read_close_archive(CommandBuffer buffer);

// The format parameters of a request: the size in 512-byte blocks wraps at 32 bits, the flag
// is the low byte of its word.
[[nodiscard]] host_archive::FormatInfo format_info_of(std::uint32_t blocks,
                                                      std::uint32_t directories,
                                                      std::uint32_t files, std::uint32_t flag);

// The raw archive path: at most MAX_ARCHIVE_PATH bytes of the guest's size.
[[nodiscard]] std::vector<std::uint8_t> read_archive_path(CommandBuffer buffer,
                                                          const ArchiveArg& archive);

}  // namespace velmor::core::services::fs
