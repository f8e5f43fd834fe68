// Archive-path ids and the host folders of the archives.
#include "velmor-core/src/services/fs/archive_id.hpp"

#include <fmt/format.h>

namespace velmor::core::services::fs {
namespace {

// Turns the raw bytes of an archive path into ids, and the ids into host folder names. The word
// reader does not check the length, so each caller tests the size first. It widens to 64 bits so
// that a word can be shifted into the high half.
std::uint64_t word_at(base::Bytes bytes, std::size_t offset) {
  return base::load_le<std::uint32_t>(bytes.data() + offset);
}

std::string hex16(std::uint64_t id) {
  // Padding to 16 digits gives ids a fixed-width folder name: 0x1234 becomes 0000000000001234.
  return fmt::format("{:016X}", id);
}

}  // namespace

std::optional<BinaryPath12> fs_read_binary_path12(base::Bytes archive_path) {
  if (archive_path.size() < 12) return std::nullopt;
  return BinaryPath12{base::load_le<std::uint32_t>(archive_path.data()),
                      base::load_le<std::uint32_t>(archive_path.data() + 4), archive_path[8]};
}

std::uint64_t fs_extdata_id(base::Bytes archive_path) {
  if (archive_path.size() < 8) return 0;
  if (archive_path.size() < 12) return word_at(archive_path, 4);
  // Low half first: the words 1, 0x1234, 0 give 0x1234. The word at byte 0 is not part of the id.
  return (word_at(archive_path, 8) << 32) | word_at(archive_path, 4);
}

std::uint64_t fs_system_save_id(base::Bytes archive_path) {
  if (archive_path.size() < 4) return 0;
  if (archive_path.size() < 8) return word_at(archive_path, 0) << 32;
  // High half first, the reverse of the extra-data id: the words 1, 2 give 0x0000000100000002.
  return (word_at(archive_path, 0) << 32) | word_at(archive_path, 4);
}

std::filesystem::path fs_storage_root(const std::optional<std::filesystem::path>& data_folder) {
  return data_folder ? *data_folder / "user" : std::filesystem::path("user");
}

std::optional<std::filesystem::path> fs_archive_host_folder(
    const std::filesystem::path& storage_root, std::uint64_t title_id, std::uint32_t archive_id,
    base::Bytes archive_path) {
  switch (archive_id) {
    case ARCHIVE_SAVE_DATA:
      // Depends on the title alone; the archive path is ignored.
      return storage_root / "savedata" / hex16(title_id);
    case ARCHIVE_EXT_SAVE_DATA:
      return storage_root / "extdata" / hex16(fs_extdata_id(archive_path));
    case ARCHIVE_SHARED_EXT_SAVE_DATA:
      // "shared" cannot clash with a 16-digit id folder beside it.
      return storage_root / "extdata" / "shared" / hex16(fs_extdata_id(archive_path));
    case ARCHIVE_SYSTEM_SAVE_DATA:
      return storage_root / "nand" / "system-save" / hex16(fs_system_save_id(archive_path));
    case ARCHIVE_SDMC:
      return storage_root / "sdmc";
    default:
      return std::nullopt;
  }
}

}  // namespace velmor::core::services::fs
