// The NCCH partition header.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// A region of the partition, in bytes from the partition's start.
struct NcchRegion {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const NcchRegion&, const NcchRegion&) = default;
};

struct NcchHeader {
  std::uint64_t content_size = 0;
  std::uint64_t partition_id = 0;
  std::string maker_code;
  std::uint16_t version = 0;
  std::uint64_t program_id = 0;  // the title ID
  std::string product_code;
  std::uint32_t exheader_size = 0;
  std::array<std::uint8_t, 8> flags{};
  NcchRegion plain_region;
  NcchRegion logo_region;
  NcchRegion exefs;
  std::uint64_t exefs_hash_region_size = 0;
  NcchRegion romfs;
  std::uint64_t romfs_hash_region_size = 0;

  [[nodiscard]] std::uint8_t crypto_method() const { return flags[3]; }
  [[nodiscard]] bool no_romfs() const { return (flags[7] & 0x02) != 0; }
  [[nodiscard]] bool no_crypto() const { return (flags[7] & 0x04) != 0; }

  // `partition` runs from the partition's first byte to the end of the file.
  [[nodiscard]] static base::Result<NcchHeader, FsError> parse(base::Bytes partition);
};

}  // namespace velmor::fs
