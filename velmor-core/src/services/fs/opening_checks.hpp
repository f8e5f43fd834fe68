// What opening a host-folder archive checks before the title may use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"

namespace velmor::core::services::fs {

// Run by OpenArchive and OpenFileDirectly when the archive has a host folder. The SD card's
// folder is created (a failure is only logged: the card is always there). Shared extra data
// 0xF000000B is prepared first, its failure ending the open. Every other archive must already
// be a directory (a symbolic link is not): the title formats its save data and creates its
// extra data itself, so nothing is made here. A missing ExtSaveData folder is
// RESULT_FS_ARCHIVE_NOT_FOUND; missing save data, shared extra data or system save data is
// RESULT_FS_NOT_FORMATTED.
[[nodiscard]] GuestStatus check_archive_open(std::uint32_t archive_id,
                                             const std::filesystem::path& folder,
                                             base::Bytes archive_path, std::string_view nickname);

// A directory that is not a symbolic link.
[[nodiscard]] bool is_plain_directory(const std::filesystem::path& path);

}  // namespace velmor::core::services::fs
