// The fs:USER commands on whole archives: opening (with the opening checks), opening a file in
// one step, closing, formatting, format records and extra data.
#include <fmt/format.h>

#include "velmor-core/src/services/fs/archive_id.hpp"
#include "velmor-core/src/services/fs/fs_log.hpp"
#include "velmor-core/src/services/fs/fs_requests.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/fs_user_commands.hpp"
#include "velmor-core/src/services/fs/opening_checks.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services::fs {
namespace {

using host_archive::FormatInfo;
using host_archive::HostArchive;

// "[01, 02, 0A]"
std::string bytes_text(base::Bytes bytes) {
  // The format applies to each byte in turn, and an empty path gives "[]".
  return fmt::format("[{:02X}]", fmt::join(bytes, ", "));
}

// The root and the title id are read anew on each call, so the result follows a moved storage
// root. None means that the archive has no host folder.
std::optional<std::filesystem::path> host_folder(System& system, std::uint32_t archive_id,
                                                 base::Bytes archive_path) {
  return fs_archive_host_folder(system.service_states.fs.storage_root, system.kernel->title_id,
                                archive_id, archive_path);
}

GuestStatus format_folder(const std::filesystem::path& folder, const FormatInfo& info) {
  if (!HostArchive::format(folder, info)) return std::unexpected(RESULT_FS_HOST_ERROR);
  return {};
}

}  // namespace

void open_archive_command(System& system, CommandBuffer buffer) {
  // The arguments and the path are taken out of the buffer before the reply is written over the
  // same words.
  const ArchiveArg arg = read_archive_arg(buffer);
  const std::vector<std::uint8_t> path = read_archive_path(buffer, arg);
  Fs& fs = system.service_states.fs;
  auto folder = host_folder(system, arg.id, path);
  // An archive without a host folder skips the checks and still gets a handle; it is up to the
  // later file open to refuse it.
  if (folder) {
    if (const auto checked = check_archive_open(arg.id, *folder, path, system.config.nickname);
        !checked) {
      fs_log().debug("fs: archive 0x{:08X} {} -> {}", arg.id, bytes_text(path),
                     kernel::debug_string(checked));
      buffer.reply_result(0x080C, checked.error());
      return;
    }
  }
  // Only the NCCH archive keeps its path in binary form, since without a host folder that path is
  // what tells a later open which content is meant.
  auto binary_path = arg.id == ARCHIVE_NCCH ? fs_read_binary_path12(path) : std::nullopt;
  // The counter moves only after the checks have passed, so a refused open uses up no handle.
  const std::uint64_t handle = ++fs.next_archive_handle;
  fs.archives.insert_or_assign(handle, Archive{std::move(folder), binary_path, arg.id});
  fs_log().debug("fs: opened archive 0x{:08X} -> {}", arg.id, handle);
  // The lower half 0x00C0 counts three plain words: the result and the two halves of the handle.
  buffer.write(0, 0x080C00C0);
  buffer.write(1, 0);
  // The 64-bit handle goes out low word first.
  buffer.write(2, static_cast<std::uint32_t>(handle));
  buffer.write(3, static_cast<std::uint32_t>(handle >> 32));
}

// Opens the file without entering an archive in the map, so no archive handle is used and none has
// to be closed afterwards.
void open_file_directly_command(System& system, CommandBuffer buffer) {
  const OpenFileDirectlyRequest request = read_open_file_directly(buffer);
  const std::vector<std::uint8_t> path = read_archive_path(buffer, request.archive);
  const std::uint32_t archive_id = request.archive.id;
  // The answer starts as a failure. It stays so when the archive has no host folder and
  // `open_without_host_folder` returns none.
  GuestResult<std::uint32_t> file = std::unexpected(RESULT_FS_OPEN_FAILED);
  if (const auto folder = host_folder(system, archive_id, path); !folder) {
    const auto binary_path =
        archive_id == ARCHIVE_NCCH ? fs_read_binary_path12(path) : std::nullopt;
    if (const auto id =
            Fs::open_without_host_folder(system, archive_id, binary_path, request.path.type,
                                         request.path.size, request.path.address)) {
      file = *id;
    }
  } else if (const auto checked =
                 check_archive_open(archive_id, *folder, path, system.config.nickname);
             !checked) {
    file = std::unexpected(checked.error());
  } else {
    // Reached only when the archive has a folder and the opening checks have passed, the same two
    // conditions that `open_archive_command` applies.
    file = Fs::open_file(system, *folder, request.path, request.flags);
  }
  reply_file(system, buffer, 0x0803, file);
}

void close_archive_command(System& system, CommandBuffer buffer) {
  // Files and directories opened from the archive stay open.
  system.service_states.fs.archives.erase(read_close_archive(buffer));
  // Erasing an unknown handle does nothing, so closing an archive twice succeeds both times.
  buffer.reply_result(0x080E, kernel::RESULT_SUCCESS);
}

void format_own_save_data_command(System& system, CommandBuffer buffer) {
  const FormatInfo info = read_format_own_save_data(buffer);
  // The command names no archive, so the id is fixed and the archive path is empty.
  const auto folder = host_folder(system, ARCHIVE_SAVE_DATA, {});
  buffer.reply_result(0x080F, code_of(format_folder(*folder, info)));
}

void format_save_data_command(System& system, CommandBuffer buffer) {
  const FormatSaveDataRequest request = read_format_save_data(buffer);
  const std::vector<std::uint8_t> path = read_archive_path(buffer, request.archive);
  // The folder is looked up for whatever archive the request names, but it is used only if the id
  // is the save data one. Every other archive gets the invalid path result and its folder is left
  // alone.
  const auto folder = host_folder(system, request.archive.id, path);
  // Only the title's own save data can be formatted this way.
  const GuestStatus result = request.archive.id == ARCHIVE_SAVE_DATA && folder
                                 ? format_folder(*folder, request.info)
                                 : std::unexpected(RESULT_FS_INVALID_PATH);
  fs_log().debug("fs: format archive 0x{:08X} with {} -> {}", request.archive.id,
                 host_archive::debug_string(request.info), kernel::debug_string(result));
  buffer.reply_result(0x084C, code_of(result));
}

void get_format_info_command(System& system, CommandBuffer buffer) {
  const ArchiveArg arg = read_archive_arg(buffer);
  const std::vector<std::uint8_t> path = read_archive_path(buffer, arg);
  const auto folder = host_folder(system, arg.id, path);
  // An archive without a host folder and a folder without a format record end in the same "not
  // formatted" answer.
  const auto info = folder ? HostArchive::read_format_info(*folder) : std::nullopt;
  if (!info) {
    fs_log().debug("fs: format info of archive 0x{:08X}: not formatted", arg.id);
    buffer.reply_result(0x0845, RESULT_FS_NOT_FORMATTED);
    return;
  }
  // The flag for duplicate data is sent as a whole word, 1 or 0.
  buffer.reply_words(
      0x0845, {info->total_size, info->directories, info->files, info->duplicate_data ? 1u : 0u});
}

void create_ext_data_command(System& system, CommandBuffer buffer) {
  const ExtDataRequest request = read_ext_data(buffer);
  // The folder comes from the info bytes of the request, as it does in `delete_ext_data_command`,
  // so equal bytes lead both commands to the same folder. A new folder is formatted with total
  // size 0 and the requested directory and file counts.
  const auto folder = host_folder(system, ARCHIVE_EXT_SAVE_DATA, request.info);
  // Extra data that exists keeps its files and its format record.
  const GuestStatus result =
      is_plain_directory(*folder)
          ? GuestStatus{}
          : format_folder(*folder, FormatInfo{0, request.directories, request.files, false});
  fs_log().debug("fs: create extra data {} -> {}", bytes_text(request.info),
                 kernel::debug_string(result));
  // The lower half 0x0042 counts one plain word, the result, and two descriptor words. The
  // descriptors from the request are handed back whether or not the format succeeded.
  buffer.write(0, 0x08510042);
  buffer.write(1, code_of(result).raw);
  buffer.write(2, request.echoed[0]);
  buffer.write(3, request.echoed[1]);
}

void delete_ext_data_command(System& system, CommandBuffer buffer) {
  const ExtDataRequest request = read_ext_data(buffer);
  const auto folder = host_folder(system, ARCHIVE_EXT_SAVE_DATA, request.info);
  buffer.reply_result(0x0852, code_of(HostArchive::wipe(*folder)));
}

}  // namespace velmor::core::services::fs
