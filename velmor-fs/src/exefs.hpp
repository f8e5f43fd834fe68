// The ExeFS file table: the code binary and the small files behind a 0x200-byte header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

inline constexpr std::uint64_t EXEFS_HEADER_SIZE = 0x200;
inline constexpr std::size_t EXEFS_SLOTS = 10;

struct ExeFsEntry {
  std::string name;          // lossy UTF-8 of the zero-padded 8-byte field; may be empty
  std::uint64_t offset = 0;  // from the end of the header (ExeFS offset + 0x200)
  std::uint64_t size = 0;
  std::array<std::uint8_t, 32> hash{};  // SHA-256, never verified
  friend bool operator==(const ExeFsEntry&, const ExeFsEntry&) = default;
};

struct ExeFs {
  // Kept entries in header order; a slot with an empty name and size 0 is not kept.
  std::vector<ExeFsEntry> entries;

  // `bytes` run from the ExeFS header to the end of the file. Errors report offsets from the
  // header's start. Data ranges are not checked here.
  [[nodiscard]] static base::Result<ExeFs, FsError> parse(base::Bytes bytes);
};

}  // namespace velmor::fs
