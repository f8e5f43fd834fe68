// Archive ids, the ids and records carried in archive paths, and where each host-folder
// archive lies under the storage root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::services::fs {

inline constexpr std::uint32_t ARCHIVE_SELF_NCCH = 0x00000003;
inline constexpr std::uint32_t ARCHIVE_SAVE_DATA = 0x00000004;
inline constexpr std::uint32_t ARCHIVE_EXT_SAVE_DATA = 0x00000006;
inline constexpr std::uint32_t ARCHIVE_SHARED_EXT_SAVE_DATA = 0x00000007;
inline constexpr std::uint32_t ARCHIVE_SYSTEM_SAVE_DATA = 0x00000008;
inline constexpr std::uint32_t ARCHIVE_SDMC = 0x00000009;
inline constexpr std::uint32_t ARCHIVE_NCCH = 0x2345678A;

// The most bytes of an archive path that are read from the guest.
inline constexpr std::uint32_t MAX_ARCHIVE_PATH = 0x400;

// Media types of the NCCH archive's binary path.
inline constexpr std::uint8_t MEDIA_NAND = 0;
inline constexpr std::uint8_t MEDIA_SD = 1;
inline constexpr std::uint8_t MEDIA_GAME_CARD = 2;

// The 12-byte binary archive path: for the NCCH archive a title ID (low word first) and the
// media type.
struct BinaryPath12 {
  std::uint32_t title_id_low = 0;
  std::uint32_t title_id_high = 0;
  std::uint8_t media_type = 0;

  [[nodiscard]] constexpr std::uint64_t title_id() const {
    return (std::uint64_t{title_id_high} << 32) | title_id_low;
  }
  friend constexpr bool operator==(const BinaryPath12&, const BinaryPath12&) = default;
};

// Present only for a path of at least 12 bytes.
[[nodiscard]] std::optional<BinaryPath12> fs_read_binary_path12(base::Bytes archive_path);

// Extra-data id of ExtSaveData and SharedExtSaveData: 0 under 8 bytes, the word at byte 4 under
// 12 bytes, else that word as the low half and the word at byte 8 as the high half.
[[nodiscard]] std::uint64_t fs_extdata_id(base::Bytes archive_path);

// System-save id: 0 under 4 bytes, the word at byte 0 as the high half under 8 bytes, else
// (word at byte 0 << 32) | word at byte 4.
[[nodiscard]] std::uint64_t fs_system_save_id(base::Bytes archive_path);

// The folder that holds the emulated storage: "user" in the data folder, or the relative
// "user" when there is no data folder.
[[nodiscard]] std::filesystem::path fs_storage_root(
    const std::optional<std::filesystem::path>& data_folder);

// The host folder of an archive (nothing for archives served from images or generated data).
// Only builds the path; the disk is not looked at.
[[nodiscard]] std::optional<std::filesystem::path> fs_archive_host_folder(
    const std::filesystem::path& storage_root, std::uint64_t title_id, std::uint32_t archive_id,
    base::Bytes archive_path);

}  // namespace velmor::core::services::fs
