// The fs:USER commands on paths inside open archives: opening files and directories,
// creating, deleting and renaming.
#include <string>

#include "velmor-core/src/services/fs/fs_log.hpp"
#include "velmor-core/src/services/fs/fs_requests.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/fs_user_commands.hpp"
#include "velmor-core/src/services/fs/path_text.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services::fs {
namespace {

using host_archive::HostArchive;

// The open flag that creates a missing file; the read and write bits are not looked at.
constexpr std::uint32_t OPEN_CREATE = 0x4;

// Turns a path argument into host text. The argument carries a guest address, so this reads guest
// memory, and the commands below call it before looking the archive up; their log lines can then
// name the path even when the handle is refused.
std::string text_of(System& system, const PathArg& path) {
  return fs_path_text(*system.memory, path.type, path.size, path.address);
}

}  // namespace

// Both opening commands answer through here. A success goes on to Fs::reply_open, which gets the
// id of the registered file; a failure carries its own result code into a reply without a handle.
void reply_file(System& system, CommandBuffer buffer, std::uint16_t id,
                const GuestResult<std::uint32_t>& file) {
  if (file) {
    Fs::reply_open(system, buffer, id, *file);
  } else {
    buffer.reply_result(id, file.error());
  }
}

GuestResult<std::filesystem::path> archive_folder(System& system, std::uint64_t handle) {
  const auto& archives = system.service_states.fs.archives;
  const auto found = archives.find(handle);
  // This check has to come first, because found->second may not be touched when the search ended
  // at end().
  if (found == archives.end()) return std::unexpected(RESULT_FS_ARCHIVE_NOT_OPEN);
  if (!found->second.host_folder) return std::unexpected(RESULT_FS_UNSUPPORTED);
  // The path is returned by value, so the caller holds nothing that points into the archive table.
  return *found->second.host_folder;
}

void open_file_command(System& system, CommandBuffer buffer) {
  const OpenFileRequest request = read_open_file(buffer);
  const auto& archives = system.service_states.fs.archives;
  // Looked up here and not through archive_folder, which would answer RESULT_FS_UNSUPPORTED for an
  // archive without a host folder; opening a file is the one path command such an archive can
  // still serve.
  const auto found = archives.find(request.handle);
  if (found == archives.end()) {
    buffer.reply_result(0x0802, RESULT_FS_ARCHIVE_NOT_OPEN);
    return;
  }
  // Copied: opening registers a file, and the archive table is not to be held meanwhile.
  const Archive archive = found->second;
  // Stays the answer when the archive has no host folder and open_without_host_folder finds
  // nothing to open either.
  GuestResult<std::uint32_t> file = std::unexpected(RESULT_FS_OPEN_FAILED);
  if (archive.host_folder) {
    file = Fs::open_file(system, *archive.host_folder, request.path, request.flags);
  } else if (const auto id = Fs::open_without_host_folder(system, archive.id, archive.binary_path,
                                                          request.path.type, request.path.size,
                                                          request.path.address)) {
    file = *id;
  }
  reply_file(system, buffer, 0x0802, file);
}

// Serves several command ids: 0x0804 deletes a file, and the others delete a directory.
void delete_command(System& system, CommandBuffer buffer, std::uint16_t id) {
  const PathRequest request = read_delete(buffer);
  const std::string path = text_of(system, request.path);
  GuestStatus result;
  if (const auto folder = archive_folder(system, request.handle); !folder) {
    result = std::unexpected(folder.error());
  } else if (id == 0x0804) {
    result = HostArchive::delete_file(*folder, path);
  } else {
    // The last argument asks for a recursive delete and is true for 0x0807 alone. With 0x0806 a
    // directory that still has entries is refused and stays as it was.
    result = HostArchive::delete_directory(*folder, path, id == 0x0807);
  }
  fs_log().debug("fs: delete '{}' (command 0x{:04X}) -> {}", path, id,
                 kernel::debug_string(result));
  buffer.reply_result(id, code_of(result));
}

// Source and target are both resolved in the folder of the source handle. The target's handle is
// not consulted, so a rename cannot move anything into another archive, and a bad target handle
// causes no error.
void rename_command(System& system, CommandBuffer buffer, std::uint16_t id) {
  const RenameRequest request = read_rename(buffer);
  const std::string source = text_of(system, request.source);
  const std::string target = text_of(system, request.target);
  GuestStatus result;
  if (const auto folder = archive_folder(system, request.handle); !folder) {
    result = std::unexpected(folder.error());
  } else if (id == 0x0805) {
    result = HostArchive::rename_file(*folder, source, target);
  } else {
    result = HostArchive::rename_directory(*folder, source, target);
  }
  fs_log().debug("fs: rename '{}' -> '{}' -> {}", source, target, kernel::debug_string(result));
  buffer.reply_result(id, code_of(result));
}

void create_file_command(System& system, CommandBuffer buffer) {
  const CreateFileRequest request = read_create_file(buffer);
  const std::string path = text_of(system, request.path);
  GuestStatus result;
  if (const auto folder = archive_folder(system, request.handle); !folder) {
    result = std::unexpected(folder.error());
  } else {
    result = HostArchive::create_file(*folder, path, request.size);
  }
  fs_log().debug("fs: create file '{}' of 0x{:X} bytes -> {}", path, request.size,
                 kernel::debug_string(result));
  buffer.reply_result(0x0808, code_of(result));
}

void create_directory_command(System& system, CommandBuffer buffer) {
  const PathRequest request = read_create_directory(buffer);
  const std::string path = text_of(system, request.path);
  GuestStatus result;
  if (const auto folder = archive_folder(system, request.handle); !folder) {
    result = std::unexpected(folder.error());
  } else {
    result = HostArchive::create_directory(*folder, path);
  }
  fs_log().debug("fs: create directory '{}' -> {}", path, kernel::debug_string(result));
  buffer.reply_result(0x0809, code_of(result));
}

void open_directory_command(System& system, CommandBuffer buffer) {
  const PathRequest request = read_open_directory(buffer);
  const std::string path = text_of(system, request.path);
  // GuestResult needs a value or an error from the start; both branches below replace this one.
  GuestResult<std::vector<host_archive::DirEntry>> listing =
      std::unexpected(RESULT_FS_ARCHIVE_NOT_OPEN);
  if (const auto folder = archive_folder(system, request.handle); !folder) {
    listing = std::unexpected(folder.error());
  } else {
    // The whole listing is read now and kept with the session, so later changes in the folder do
    // not reach it.
    listing = HostArchive::read_directory(*folder, path);
  }
  if (!listing) {
    fs_log().debug("fs: directory '{}' -> {}", path,
                   kernel::debug_string(GuestStatus(std::unexpected(listing.error()))));
    buffer.reply_result(0x080B, listing.error());
    return;
  }
  // Logged before the next line moves the entries out, after which the size would no longer be
  // right.
  fs_log().debug("fs: opened directory '{}' ({} entries)", path, listing->size());
  const std::uint32_t directory = system.service_states.fs.register_directory(std::move(*listing));
  buffer.reply_handle(0x080B, Fs::new_directory_session(system, directory));
}

}  // namespace velmor::core::services::fs

namespace velmor::core::services {

// Opens or creates the host file and returns the id it is registered under. The id is what a
// session refers to later, so the file does not depend on the archive handle it came from.
fs::GuestResult<std::uint32_t> Fs::open_file(System& system, const std::filesystem::path& folder,
                                             const fs::PathArg& path, std::uint32_t flags) {
  const std::string text = fs::text_of(system, path);
  // Flags 0x6 contain 0x4 and create a missing file; 0x1 and 0x3 do not, and a missing file is
  // then an error.
  auto host = host_archive::HostArchive::open_file(folder, text, (flags & fs::OPEN_CREATE) != 0);
  fs::fs_log().debug("fs: open '{}' (flags 0x{:X}) -> {}", text, flags,
                     kernel::debug_string(host ? fs::GuestStatus{}
                                               : fs::GuestStatus(std::unexpected(host.error()))));
  if (!host) return std::unexpected(host.error());
  // Reached after a successful host open, so a refused open leaves no entry and uses up no file
  // id.
  return system.service_states.fs.register_file(text, fs::HostFile{std::move(*host)});
}

}  // namespace velmor::core::services
