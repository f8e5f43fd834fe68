// CIA installables: the header and TMD, the SMDH icon of the meta block, the RomFS of a
// downloadable-content content, and the Download Play child CIA of a cartridge image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"
#include "velmor-fs/src/rom_image.hpp"

namespace velmor::fs {

inline constexpr std::uint32_t CIA_HEADER_SIZE = 0x2020;
inline constexpr std::uint64_t SMDH_SIZE = 0x36C0;

struct ContentChunk {
  bool present = false;      // its bit is set in the header's content index
  std::uint64_t offset = 0;  // absolute in the CIA file; may lie past its end
  std::uint64_t size = 0;
  std::uint32_t id = 0;
  std::uint16_t index = 0;
  std::uint16_t type = 0;
  [[nodiscard]] bool encrypted() const { return (type & 1) != 0; }
  friend bool operator==(const ContentChunk&, const ContentChunk&) = default;
};

struct Cia {
  std::vector<ContentChunk> contents;  // in TMD order
  std::uint64_t title_id = 0;
  std::uint16_t title_version = 0;

  // Reads the header and the (big-endian) TMD; the certificate chain is taken to start at
  // 0x2040. Content ranges are not checked against the file here.
  [[nodiscard]] static base::Result<Cia, FsError> parse(base::Bytes file);
};

// The contents of a downloadable-content CIA with the file they are in.
struct ContentSet {
  std::vector<ContentChunk> contents;
  RomImageRef image;
  std::uint64_t title_id = 0;  // the CIA's, from its TMD
  std::uint16_t title_version = 0;
};

// A range of bytes of a file.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The SMDH block (icon and titles) of a CIA's meta block, as a view into `file`.
[[nodiscard]] std::optional<base::Bytes> cia_icon(base::Bytes file);

// Level 3 of the RomFS of the content with that index, and its length up to the RomFS's end;
// nothing when the content is absent, unreadable, encrypted or without a RomFS, or when the
// RomFS runs past the end of the file.
[[nodiscard]] std::optional<ByteRange> content_romfs(const ContentSet& set, std::uint16_t index);

// The Download Play child CIA inside a cartridge image: the first file named "*.cia" in the
// RomFS of partition 2. Nothing when there is none or its bytes don't lie inside the file.
[[nodiscard]] std::optional<ByteRange> find_download_play_child(base::Bytes cartridge);

}  // namespace velmor::fs
