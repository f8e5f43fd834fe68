// Writing RomFS level-3 images: the header, hash tables, entry tables and file data.
//
// The guest finds files through the hash tables, so the name hash, the bucket counts and the
// order of each bucket's chain are part of the format: a bucket lists the last written entry
// first. Names are compared byte for byte here; nothing is case folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::fs {

// A directory of the tree to write. Index 0 is the root, which is its own parent.
struct RomfsTreeDir {
  std::string name;
  std::vector<std::size_t> children;  // directory indices, in order
  std::vector<std::size_t> files;     // file record indices, in order
  std::size_t parent = 0;
  std::uint32_t entry_offset = 0;  // set by write_romfs_metadata
};

struct RomfsFileRecord {
  std::string name;
  std::size_t parent = 0;
  std::uint64_t data_offset = 0;  // from the file data region
  std::uint64_t data_size = 0;
  std::uint32_t entry_offset = 0;  // set by write_romfs_metadata
};

struct RomfsItem {
  std::string path;  // '/'-separated; an empty piece is a directory with an empty name
  std::vector<std::uint8_t> bytes;
};

// The largest bucket count VELMOR_ROMFS_BUCKETS may set (a 64 MiB table); 0 and larger
// values are ignored like any unparsable value.
inline constexpr std::uint64_t ROMFS_MAX_ENV_BUCKETS = std::uint64_t{1} << 24;

// A whole level-3 image: the root holds one directory with an empty name, which holds the
// items. Items with the same path are kept apart, each with its own entry.
[[nodiscard]] std::vector<std::uint8_t> build_romfs(std::span<const RomfsItem> items);

// The metadata block (header up to the padding before the file data) of a tree; its length is
// the file data offset. Sets every entry_offset.
[[nodiscard]] std::vector<std::uint8_t> write_romfs_metadata(std::vector<RomfsTreeDir>& dirs,
                                                             std::vector<RomfsFileRecord>& files);

// Buckets for a table of `entries` entries: VELMOR_ROMFS_BUCKETS when it holds a valid count
// (read at every call), otherwise the smallest odd number from the entry count on that no
// prime up to 17 divides (3 at least; below 19, the count with bit 0 set).
[[nodiscard]] std::uint64_t romfs_bucket_count(std::uint64_t entries);

// The hash of an entry's name under its parent directory's entry offset.
[[nodiscard]] std::uint32_t romfs_name_hash(std::uint32_t parent_offset, std::u16string_view name);

// UTF-8 to the UTF-16 units stored and hashed; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::u16string romfs_utf16(std::string_view name);

// Appends the name length in bytes (u32), the UTF-16LE name and zeros up to a multiple of 4.
void append_romfs_name(std::vector<std::uint8_t>& out, std::string_view name);

}  // namespace velmor::fs
