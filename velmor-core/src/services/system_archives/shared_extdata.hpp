// The console's files in the shared extra data 0xF000000B: the folder, "gamecoin.dat" and the
// Mii database "CFL_DB.dat" with its copy "CFL_OldDB.dat".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "velmor-core/src/services/fs/fs_result.hpp"

namespace velmor::core::services::system_archives {

// The low word of the extra-data id whose opening runs the preparation.
inline constexpr std::uint32_t CONSOLE_MII_EXTDATA_ID = 0xF000000B;

// Run by the file-system service when a title opens shared extra data 0xF000000B, before the
// archive's existence check; `folder` is the archive's host folder and `nickname` the
// configured one. A missing folder is formatted and given "gamecoin.dat"; a missing database
// is created and an empty one seeded with the default Mii, and then the old copy follows it.
// Fails only when the folder (RESULT_FS_HOST_ERROR) or "gamecoin.dat" (RESULT_FS_NOT_FORMATTED)
// cannot be made; the database files are best effort and never fail the open.
//
// Files are written under a temporary name beside the folder and moved in, so neither a failed
// write nor a title listing the folder meanwhile ever sees a partial file.
[[nodiscard]] fs::GuestStatus prepare_shared_extdata_f000000b(const std::filesystem::path& folder,
                                                              std::string_view nickname);

}  // namespace velmor::core::services::system_archives
