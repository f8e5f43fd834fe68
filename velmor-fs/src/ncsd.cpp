// Reading the NCSD header.
#include "velmor-fs/src/ncsd.hpp"

#include "velmor-fs/src/cursor.hpp"

namespace velmor::fs {

base::Result<NcsdHeader, FsError> NcsdHeader::parse(base::Bytes file) {
  VELMOR_TRY(const Cursor c, Cursor::at(file, 0x100));
  VELMOR_TRY_STATUS(expect_magic(c, 0x100, {'N', 'C', 'S', 'D'}));
  NcsdHeader h;
  VELMOR_TRY(const std::uint32_t image_size, c.u32(0x104));
  h.image_size = image_size * MEDIA_UNIT;
  VELMOR_TRY(h.media_id, c.u64(0x108));
  for (std::size_t i = 0; i < h.partitions.size(); ++i) {
    VELMOR_TRY(const std::uint32_t offset, c.u32(0x120 + 8 * i));
    VELMOR_TRY(const std::uint32_t size, c.u32(0x124 + 8 * i));
    h.partitions[i] = {offset * MEDIA_UNIT, size * MEDIA_UNIT};
  }
  // A cartridge header runs at least to 0x198 (partition flags and IDs follow the table).
  VELMOR_TRY_STATUS(c.bytes(0x188, 0x10));
  return h;
}

}  // namespace velmor::fs
