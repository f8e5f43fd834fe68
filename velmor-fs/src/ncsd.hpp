// The NCSD cartridge header with its partition table.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// Offsets and sizes in bytes (stored in media units of 0x200 bytes).
struct Partition {
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t size = 0;
  friend bool operator==(const Partition&, const Partition&) = default;
};

inline constexpr std::uint64_t MEDIA_UNIT = 0x200;

struct NcsdHeader {
  std::uint64_t image_size = 0;
  std::uint64_t media_id = 0;
  // Partition 0 is the executable NCCH; partition 2 the Download Play child container.
  std::array<Partition, 8> partitions{};

  [[nodiscard]] static base::Result<NcsdHeader, FsError> parse(base::Bytes file);
};

}  // namespace velmor::fs
