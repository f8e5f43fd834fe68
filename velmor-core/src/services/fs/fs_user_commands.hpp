// The fs:USER commands that act on archives, files and directories, one function each; the
// dispatch of fs_user.cpp calls them after matching the command id. Each reads its request,
// acts and writes the whole reply.
#pragma once

#include <cstdint>
#include <filesystem>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services::fs {

// The host folder of an open archive: RESULT_FS_ARCHIVE_NOT_OPEN for a handle not open,
// RESULT_FS_UNSUPPORTED for an archive served from an image or generated data.
[[nodiscard]] GuestResult<std::filesystem::path> archive_folder(System& system,
                                                                std::uint64_t handle);

// The reply word of an outcome.
[[nodiscard]] inline ResultCode code_of(const GuestStatus& status) {
  return status ? kernel::RESULT_SUCCESS : status.error();
}

// A new "FSFile" session in a handle reply, or the failure as a plain result.
void reply_file(System& system, CommandBuffer buffer, std::uint16_t id,
                const GuestResult<std::uint32_t>& file);

// Files and directories inside open archives.
void open_file_command(System& system, CommandBuffer buffer);
void delete_command(System& system, CommandBuffer buffer, std::uint16_t id);
void rename_command(System& system, CommandBuffer buffer, std::uint16_t id);
void create_file_command(System& system, CommandBuffer buffer);
void create_directory_command(System& system, CommandBuffer buffer);
void open_directory_command(System& system, CommandBuffer buffer);

// Archives: opening, closing, formats and extra data.
void open_archive_command(System& system, CommandBuffer buffer);
void open_file_directly_command(System& system, CommandBuffer buffer);
void close_archive_command(System& system, CommandBuffer buffer);
void format_own_save_data_command(System& system, CommandBuffer buffer);
void format_save_data_command(System& system, CommandBuffer buffer);
void get_format_info_command(System& system, CommandBuffer buffer);
void create_ext_data_command(System& system, CommandBuffer buffer);
void delete_ext_data_command(System& system, CommandBuffer buffer);

}  // namespace velmor::core::services::fs
