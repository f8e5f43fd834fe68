// Reading the NCCH header.
#include "velmor-fs/src/ncch.hpp"

#include <algorithm>

#include "velmor-fs/src/cursor.hpp"
#include "velmor-fs/src/ncsd.hpp"

namespace velmor::fs {
namespace {

// A region is two consecutive 32-bit values, offset then size, both stored in media units. They
// are scaled here, so callers get bytes.
base::Result<NcchRegion, FsError> read_region(const Cursor& c, std::uint64_t pos) {
  VELMOR_TRY(const std::uint32_t offset, c.u32(pos));
  VELMOR_TRY(const std::uint32_t size, c.u32(pos + 4));
  return NcchRegion{offset * MEDIA_UNIT, size * MEDIA_UNIT};
}

}  // namespace

// Positions count from the start of the partition. The magic is checked before any field is used,
// and the first failed read returns its error, so a caller never sees a half-filled header.
base::Result<NcchHeader, FsError> NcchHeader::parse(base::Bytes partition) {
  VELMOR_TRY(const Cursor c, Cursor::at(partition, 0x100));
  VELMOR_TRY_STATUS(expect_magic(c, 0x100, {'N', 'C', 'C', 'H'}));
  VELMOR_TRY(const base::Bytes flags, c.bytes(0x188, 8));

  NcchHeader h;
  std::copy(flags.begin(), flags.end(), h.flags.begin());
  VELMOR_TRY(h.maker_code, read_fixed_string(c, 0x110, 2));
  VELMOR_TRY(h.product_code, read_fixed_string(c, 0x150, 16));
  VELMOR_TRY(h.version, c.u16(0x112));
  VELMOR_TRY(h.program_id, c.u64(0x118));
  VELMOR_TRY(const std::uint32_t content_size, c.u32(0x104));
  h.content_size = content_size * MEDIA_UNIT;
  VELMOR_TRY(h.partition_id, c.u64(0x108));
  // Taken as stored, unlike the content size and the regions, which are multiplied by MEDIA_UNIT.
  VELMOR_TRY(h.exheader_size, c.u32(0x180));

  VELMOR_TRY(h.plain_region, read_region(c, 0x190));
  VELMOR_TRY(h.logo_region, read_region(c, 0x198));
  VELMOR_TRY(h.exefs, read_region(c, 0x1A0));
  // The hash region size follows the offset and size pair, which takes 8 bytes: 0x1A0 + 8 = 0x1A8.
  VELMOR_TRY(const std::uint32_t exefs_hash, c.u32(0x1A8));
  h.exefs_hash_region_size = exefs_hash * MEDIA_UNIT;
  VELMOR_TRY(h.romfs, read_region(c, 0x1B0));
  VELMOR_TRY(const std::uint32_t romfs_hash, c.u32(0x1B8));
  h.romfs_hash_region_size = romfs_hash * MEDIA_UNIT;
  return h;
}

}  // namespace velmor::fs
