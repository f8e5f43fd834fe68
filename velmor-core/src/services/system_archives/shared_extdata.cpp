// Preparing the shared extra data that holds the console's Mii database and play coins.
#include "velmor-core/src/services/system_archives/shared_extdata.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/services/system_archives/host_files.hpp"
#include "velmor-core/src/services/system_archives/mii_database.hpp"

namespace velmor::core::services::system_archives {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view GAMECOIN = "gamecoin.dat";
constexpr std::string_view CFL_DB = "CFL_DB.dat";
constexpr std::string_view CFL_OLD_DB = "CFL_OldDB.dat";

velmor::log::Logger& log() {
  static auto& logger = velmor::log::logger("velmor_core::services::fs");
  return logger;
}

// Without trailing separators, so lstat looks at the folder entry itself and not through a
// link, and the temporary names go beside it.
fsys::path folder_entry(fsys::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

bool is_plain_directory(const fsys::path& folder) {
  struct stat st{};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `name` in the folder through "<folder>.<name>.tmp.XXXXXX" beside it.
bool write_into(const fsys::path& folder, std::string_view name, base::Bytes bytes) {
  fsys::path stem = folder;
  stem += fsys::path(std::string(".").append(name));
  const fsys::path file = folder / name;
  if (auto written = base::write_file_replacing(file, bytes, stem); !written) {
    log().warn("fs: writing {} failed: {}", file.string(), written.error().message());
    return false;
  }
  return true;
}

// Enough of the file to tell whether it is a whole database.
base::Result<std::vector<std::uint8_t>, ReadFailure> read_database(const fsys::path& file) {
  // A link is left alone: the archive never follows one, and replacing it would lose it.
  return read_host_file(file, CFL_DB_SIZE + 1, Links::Refuse);
}

struct DatabaseWrite {
  std::vector<std::uint8_t> bytes;
  bool created = false;  // a fresh database, not a seeded one
};

// What to write to CFL_DB.dat, or nothing when the existing file stays.
std::optional<DatabaseWrite> database_to_write(const fsys::path& folder,
                                               std::string_view nickname) {
  auto db = read_database(folder / CFL_DB);
  if (!db) {
    // A database that is there but failed to read may hold the player's Miis: it stays.
    if (db.error() != ReadFailure::Missing) return std::nullopt;
    return DatabaseWrite{build_cfl_db(nickname), true};
  }
  if (!seed_default_mii(*db, nickname)) return std::nullopt;
  return DatabaseWrite{std::move(*db), false};
}

void follow_with_old_copy(const fsys::path& folder, base::Bytes db, std::string_view nickname) {
  auto old = read_database(folder / CFL_OLD_DB);
  const bool replace = old ? seed_default_mii(*old, nickname) : old.error() == ReadFailure::Missing;
  if (replace) (void)write_into(folder, CFL_OLD_DB, db);
}

}  // namespace

fs::GuestStatus prepare_shared_extdata_f000000b(const fsys::path& folder,
                                                std::string_view nickname) {
  const fsys::path dir = folder_entry(folder);
  if (!is_plain_directory(dir)) {
    if (!host_archive::HostArchive::format(dir, host_archive::FormatInfo{})) {
      return std::unexpected(fs::RESULT_FS_HOST_ERROR);
    }
    if (!write_into(dir, GAMECOIN, build_gamecoin())) {
      return std::unexpected(fs::RESULT_FS_NOT_FORMATTED);
    }
  }

  const auto db = database_to_write(dir, nickname);
  if (!db || !write_into(dir, CFL_DB, db->bytes)) return {};
  if (db->created) {
    log().info("fs: created CFL_DB.dat with default console Mii");
  } else {
    log().info("fs: seeded default console Mii into empty CFL_DB.dat");
  }
  follow_with_old_copy(dir, db->bytes, nickname);
  return {};
}

}  // namespace velmor::core::services::system_archives
