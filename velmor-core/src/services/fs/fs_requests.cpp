// Reading the fs:USER requests word by word into their records.
#include "velmor-core/src/services/fs/fs_requests.hpp"

#include <algorithm>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/fs/archive_id.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::fs {
namespace {

// Turns the words of a command buffer into plain records, with one reader per request layout. The
// readers pass their word positions to two helpers: one joins two neighbouring words into a 64-bit
// value, low word first, the other gathers a path's type, size and address. Values are taken over
// unchecked; only read_archive_path follows an address, using an ArchiveArg that was read before.
std::uint64_t u64_at(CommandBuffer buffer, std::uint32_t low) {
  return std::uint64_t{buffer.read(low)} | (std::uint64_t{buffer.read(low + 1)} << 32);
}

// Type and size sit together; the address lies further on, past the buffer descriptor.
PathArg path_at(CommandBuffer buffer, std::uint32_t type, std::uint32_t address) {
  return {buffer.read(type), buffer.read(type + 1), buffer.read(address)};
}

}  // namespace

OpenFileRequest read_open_file(CommandBuffer buffer) {
  return {u64_at(buffer, 2), path_at(buffer, 4, 9), buffer.read(6)};
}

// The archive takes words 2, 4 and 10 and the path words 5, 6 and 12. The braces fill the record
// by field order, so reordering its members would silently swap values.
OpenFileDirectlyRequest read_open_file_directly(CommandBuffer buffer) {
  return {
      {buffer.read(2), buffer.read(4), buffer.read(10)}, path_at(buffer, 5, 12), buffer.read(7)};
}

PathRequest read_delete(CommandBuffer buffer) {
  return {u64_at(buffer, 2), path_at(buffer, 4, 7)};
}

PathRequest read_create_directory(CommandBuffer buffer) {
  return {u64_at(buffer, 2), path_at(buffer, 4, 8)};
}

PathRequest read_open_directory(CommandBuffer buffer) {
  return {u64_at(buffer, 1), path_at(buffer, 3, 6)};
}

CreateFileRequest read_create_file(CommandBuffer buffer) {
  return {u64_at(buffer, 2), path_at(buffer, 4, 10), u64_at(buffer, 7)};
}

// The source uses words 4, 5 and 11, the target words 8, 9 and 13; words 6 and 7 between them are
// skipped.
RenameRequest read_rename(CommandBuffer buffer) {
  return {u64_at(buffer, 2), path_at(buffer, 4, 11), path_at(buffer, 8, 13)};
}

ArchiveArg read_archive_arg(CommandBuffer buffer) {
  return {buffer.read(1), buffer.read(3), buffer.read(5)};
}

host_archive::FormatInfo read_format_own_save_data(CommandBuffer buffer) {
  return format_info_of(buffer.read(1), buffer.read(2), buffer.read(3), buffer.read(6));
}

FormatSaveDataRequest read_format_save_data(CommandBuffer buffer) {
  return {{buffer.read(1), buffer.read(3), buffer.read(11)},
          format_info_of(buffer.read(4), buffer.read(5), buffer.read(6), buffer.read(9))};
}

ExtDataRequest read_ext_data(CommandBuffer buffer) {
  ExtDataRequest request;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Words 1 to 3 land at byte offsets 0, 4 and 8, which fills the 12 bytes exactly. Storing them
    // as little-endian keeps the layout the same on any host.
    base::store_le<std::uint32_t>(request.info.data() + 4 * i, buffer.read(1 + i));
  }
  request.directories = buffer.read(5);
  request.files = buffer.read(6);
  request.echoed = {buffer.read(10), buffer.read(11)};
  return request;
}

std::uint64_t read_close_archive(CommandBuffer buffer) {
  return u64_at(buffer, 1);
}

host_archive::FormatInfo format_info_of(std::uint32_t blocks, std::uint32_t directories,
                                        std::uint32_t files, std::uint32_t flag) {
  // 4 blocks give 2048 bytes, while 0x800000 blocks wrap to 0. A flag word of 0x100 counts as
  // false because its low byte is zero.
  return {blocks << 9, directories, files, (flag & 0xFF) != 0};
}

std::vector<std::uint8_t> read_archive_path(CommandBuffer buffer, const ArchiveArg& archive) {
  // The size is limited before the allocation, so a huge guest value cannot demand a huge buffer.
  // A longer path is cut, not refused, and size 0 gives an empty vector.
  std::vector<std::uint8_t> bytes(std::min(archive.path_size, MAX_ARCHIVE_PATH));
  buffer.memory().read_bytes(archive.path_address, bytes);
  return bytes;
}

}  // namespace velmor::core::services::fs
