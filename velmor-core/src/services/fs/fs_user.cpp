// The fs:USER command table, and the one entry the port table gives the file system for its
// three session kinds.
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/fs_user_commands.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// What the resource queries report: sector size, cluster size, total and free clusters.
constexpr std::uint32_t SECTOR_SIZE = 0x200;
// A cluster is 32 sectors, and 0x80000 clusters of 0x4000 bytes come to 8 GiB.
constexpr std::uint32_t CLUSTER_SIZE = 0x4000;
constexpr std::uint32_t CLUSTERS = 0x80000;
// GetFreeBytes: 512 MiB.
constexpr std::uint32_t FREE_BYTES = 0x20000000;

// ControlArchive does nothing and hands its buffer descriptors (words 6-9) back.
void control_archive(CommandBuffer buffer) {
  const std::array<std::uint32_t, 4> echoed{buffer.read(6), buffer.read(7), buffer.read(8),
                                            buffer.read(9)};
  // The upper half is the command id. The lower half counts one plain word (0x40), the result, and
  // four descriptor words (4), which go to words 2 to 5.
  buffer.write(0, 0x080D0044);
  buffer.write(1, 0);
  for (std::uint32_t i = 0; i < echoed.size(); ++i) buffer.write(2 + i, echoed[i]);
}

}  // namespace

// The table has one entry for three session kinds, so the port name decides first. File and
// directory sessions bring the id that `new_session` stored in them. A target that is no session,
// or a session with another name, falls through to the service's own commands.
bool Fs::handle_request(System& system, CommandBuffer buffer, std::uint32_t header,
                        const DispatchTarget& target) {
  if (const auto* session = std::get_if<SessionTarget>(&target)) {
    if (session->port_name == FS_FILE_SESSION) {
      return handle_file_request(system, buffer, header, session->session_id);
    }
    if (session->port_name == FS_DIRECTORY_SESSION) {
      return handle_directory_request(system, buffer, header, session->session_id);
    }
  }
  return handle_user_request(system, buffer, header);
}

bool Fs::handle_user_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  // The returned bool says only whether the command is known. A known command that fails still
  // returns true and gives its error in the reply.
  switch (id) {
    case 0x0801:  // Initialize
    case 0x0840:  // AbnegateAccessRight
    case 0x085A:  // SetArchivePriority
    case 0x085D:  // SetFsCompatibilityInfo
    case 0x0861:  // InitializeWithSdkVersion
    case 0x086E:  // SetThisSaveDataSecureValue: nothing is kept
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case 0x0802:
      fs::open_file_command(system, buffer);
      return true;
    case 0x0803:
      fs::open_file_directly_command(system, buffer);
      return true;
    case 0x0804:  // DeleteFile
    case 0x0806:  // DeleteDirectory
    case 0x0807:  // DeleteDirectoryRecursively
      // Three commands share this handler, which gets the id to tell them apart.
      fs::delete_command(system, buffer, id);
      return true;
    case 0x0805:  // RenameFile
    case 0x080A:  // RenameDirectory
      // As with the deletes, the id separates the file form from the directory form.
      fs::rename_command(system, buffer, id);
      return true;
    case 0x0808:
      fs::create_file_command(system, buffer);
      return true;
    case 0x0809:
      fs::create_directory_command(system, buffer);
      return true;
    case 0x080B:
      fs::open_directory_command(system, buffer);
      return true;
    case 0x080C:
      fs::open_archive_command(system, buffer);
      return true;
    case 0x080D:
      control_archive(buffer);
      return true;
    case 0x080E:
      fs::close_archive_command(system, buffer);
      return true;
    case 0x080F:
      fs::format_own_save_data_command(system, buffer);
      return true;
    case 0x0812:  // GetFreeBytes, a u64
      // The low word comes first, so the u64 is 0x20000000 with a zero high word.
      buffer.reply_words(id, {FREE_BYTES, 0u});
      return true;
    case 0x0813:  // GetCardType
      buffer.reply_words(id, {0u});
      return true;
    case 0x0814:  // GetSdmcArchiveResource
    case 0x0815:  // GetNandArchiveResource
    case 0x0849:  // GetArchiveResource
      // The same count is given as total and as free, so the storage looks empty however much the
      // title has written. This answer and the one of GetFreeBytes are separate constants and do
      // not follow from each other.
      buffer.reply_words(id, {SECTOR_SIZE, CLUSTER_SIZE, CLUSTERS, CLUSTERS});
      return true;
    case 0x0817:  // IsSdmcDetected
    case 0x0818:  // IsSdmcWritable
    case 0x0821:  // CardSlotIsInserted
    case 0x083D:  // CheckAuthorityToAccessExtSaveData
      // These questions are answered yes without looking at the host or at the request.
      buffer.reply_words(id, {1u});
      return true;
    case 0x0845:
      fs::get_format_info_command(system, buffer);
      return true;
    case 0x084C:
      fs::format_save_data_command(system, buffer);
      return true;
    case 0x0851:
      fs::create_ext_data_command(system, buffer);
      return true;
    case 0x0852:
      fs::delete_ext_data_command(system, buffer);
      return true;
    case 0x0862:  // SetPriority
      // The value is only kept for GetPriority and the saved state; no other command in this table
      // reads it.
      system.service_states.fs.priority = buffer.read(1);
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case 0x0863:  // GetPriority
      buffer.reply_words(id, {system.service_states.fs.priority});
      return true;
    case 0x086F:  // GetThisSaveDataSecureValue: there is none
      buffer.reply_words(id, {0u, 0u, 0u, 0u});
      return true;
    default:
      // Nothing has been written to the buffer here, so the dispatcher can still read the request
      // and answer it.
      return false;
  }
}

}  // namespace velmor::core::services
