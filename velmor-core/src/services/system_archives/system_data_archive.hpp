// The console's system data archives that titles open from internal memory through the NCCH
// archive: the system has none of these titles, so a small stand-in image is built per open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/services/fs/fs_result.hpp"

namespace velmor::core::services::system_archives {

// Where dumped Mii resources ("sysdata/CFL_Res.dat", then "CFL_Res.dat") are looked for: the
// working directory first (empty: the process's own), then the data folder when there is one.
struct MiiResourcePlaces {
  std::filesystem::path working_directory;
  std::optional<std::filesystem::path> data_folder;
};

// A title reads the Mii resource file into its memory, and no console has more than 256 MiB: a
// larger file is no dump of it and is passed over unread.
inline constexpr std::uint64_t MII_RESOURCE_MAX_SIZE = std::uint64_t{256} << 20;

struct SystemDataImage {
  std::string name;       // "Mii data", "region manifest", ...
  std::string path_text;  // "nand:/Mii data": the open file's path in traces
  std::vector<std::uint8_t> bytes;
};

// The image of the system data archive with this title ID, built afresh on every call; the
// file-system service registers it as an in-memory file under its next file id. An unknown ID
// logs a warning and is RESULT_FS_OPEN_FAILED.
[[nodiscard]] fs::GuestResult<SystemDataImage> open_system_data_archive(
    std::uint64_t title_id, const MiiResourcePlaces& mii_places);

// The four candidate paths of the Mii resource file, in search order.
[[nodiscard]] std::vector<std::filesystem::path> mii_resource_candidates(
    const MiiResourcePlaces& places);

}  // namespace velmor::core::services::system_archives
