// Whole mod files, read without following a link.
#include "velmor-core/src/mods/mod_files.hpp"

#include <cerrno>

#include "velmor-base/src/files.hpp"
#include "velmor-fs/src/patch.hpp"

namespace velmor::core::mods {

// Opens the path as a regular file, refuses it by size before allocating, then reads it from
// offset 0 into one buffer.
base::Result<std::vector<std::uint8_t>, fs::FsError> read_mod_file(
    const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::unexpected(fs::FsError::io_errno(file.error()));
  if (file->size() > fs::MAX_PATCH_OUTPUT) return std::unexpected(fs::FsError::io_errno(EFBIG));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  // Shrinking to the count pread_full returns keeps unread bytes from staying as trailing zeros.
  bytes.resize(file->pread_full(0, bytes));
  return bytes;
}

}  // namespace velmor::core::mods
