// The opening checks of the host-folder archives.
#include "velmor-core/src/services/fs/opening_checks.hpp"

#include <system_error>

#include "velmor-core/src/services/fs/archive_id.hpp"
#include "velmor-core/src/services/fs/fs_log.hpp"
#include "velmor-core/src/services/system_archives/shared_extdata.hpp"

namespace velmor::core::services::fs {
namespace {

// The console's own Mii database lives in the shared extra data whose id has this low word.
bool is_console_mii_extdata(std::uint32_t archive_id, base::Bytes archive_path) {
  // The length test has to come first, as the word is loaded from bytes 4 to 7 of a path the title
  // supplies. A shorter path is simply no match.
  return archive_id == ARCHIVE_SHARED_EXT_SAVE_DATA && archive_path.size() >= 8 &&
         base::load_le<std::uint32_t>(archive_path.data() + 4) ==
             system_archives::CONSOLE_MII_EXTDATA_ID;
}

}  // namespace

bool is_plain_directory(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a directory reports itself as a link. A
  // missing path or an error sets ec and yields another type, hence false without an exception.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

GuestStatus check_archive_open(std::uint32_t archive_id, const std::filesystem::path& folder,
                               base::Bytes archive_path, std::string_view nickname) {
  if (archive_id == ARCHIVE_SDMC) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) fs_log().warn("fs: creating {} failed: {}", folder.string(), ec.message());
    return {};
  }
  // This has to run before the directory test below, which the prepared folder must still pass.
  if (is_console_mii_extdata(archive_id, archive_path)) {
    if (auto prepared = system_archives::prepare_shared_extdata_f000000b(folder, nickname);
        !prepared) {
      return prepared;
    }
  }
  // The folder is only inspected here, so a failed open leaves the host's folders as they were for
  // these archives.
  if (is_plain_directory(folder)) return {};
  return std::unexpected(archive_id == ARCHIVE_EXT_SAVE_DATA ? RESULT_FS_ARCHIVE_NOT_FOUND
                                                             : RESULT_FS_NOT_FORMATTED);
}

}  // namespace velmor::core::services::fs
