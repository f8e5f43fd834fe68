// Reading the ExeFS header.
#include "velmor-fs/src/exefs.hpp"

#include <algorithm>

#include "velmor-fs/src/cursor.hpp"

namespace velmor::fs {

base::Result<ExeFs, FsError> ExeFs::parse(base::Bytes bytes) {
  VELMOR_TRY(const Cursor c, Cursor::at(bytes, 0));
  ExeFs exefs;
  for (std::uint64_t j = 0; j < EXEFS_SLOTS; ++j) {
    ExeFsEntry e;
    VELMOR_TRY(e.name, read_fixed_string(c, 0x10 * j, 8));
    VELMOR_TRY(const std::uint32_t offset, c.u32(0x10 * j + 8));
    VELMOR_TRY(const std::uint32_t size, c.u32(0x10 * j + 12));
    if (e.name.empty() && size == 0) continue;
    e.offset = offset;
    e.size = size;
    // The hashes run backwards from the end of the header: slot 0's is the last.
    VELMOR_TRY(const base::Bytes hash, c.bytes(0x1E0 - 0x20 * j, 0x20));
    std::copy(hash.begin(), hash.end(), e.hash.begin());
    exefs.entries.push_back(std::move(e));
  }
  return exefs;
}

}  // namespace velmor::fs
