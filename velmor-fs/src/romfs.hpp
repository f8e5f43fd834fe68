// The RomFS reader: level 3 behind the IVFC header, copies of its two metadata tables, and
// listings and path lookups that walk the entries' sibling chains.
//
// Entry offsets are positions inside the directory or file metadata table. A listing ends at
// the first entry that can't be read (the entries before it are returned); a chain that loops
// fails with FsError::MalformedRomfs. Code that walks the whole tree keeps one RomfsVisits
// and visits each directory as it queues it, so a child linking back to an ancestor (or a
// directory linked from two places) ends the walk as well, and the queue stays within what
// the table can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/fs_error.hpp"

namespace velmor::fs {

// "No entry" in the parent, sibling, child and file links.
inline constexpr std::uint32_t ROMFS_NONE = 0xFFFFFFFF;
// Fixed parts of the entries; the UTF-16LE name follows.
inline constexpr std::uint64_t ROMFS_DIR_ENTRY_SIZE = 0x18;
inline constexpr std::uint64_t ROMFS_FILE_ENTRY_SIZE = 0x20;

struct RomfsDirEntry {
  std::uint32_t offset = 0;  // of this entry in the directory table
  std::string name;          // UTF-8; a lone surrogate becomes U+FFFD
  std::uint32_t parent = 0;
  std::uint32_t next_sibling = ROMFS_NONE;
  std::uint32_t first_child = ROMFS_NONE;
  std::uint32_t first_file = ROMFS_NONE;  // offset in the file table
  friend bool operator==(const RomfsDirEntry&, const RomfsDirEntry&) = default;
};

struct RomfsFileEntry {
  std::uint32_t offset = 0;  // of this entry in the file table
  std::string name;
  std::uint64_t data_offset = 0;  // from the file data region
  std::uint64_t data_size = 0;
  std::uint32_t parent = 0;
  std::uint32_t next_sibling = ROMFS_NONE;
  friend bool operator==(const RomfsFileEntry&, const RomfsFileEntry&) = default;
};

struct RomFs;

// The visited set of one walk over one metadata table. At most table length / entry size
// entries fit a table without overlapping, so the set never grows beyond that.
class RomfsVisits {
 public:
  [[nodiscard]] static RomfsVisits directories(const RomFs& romfs);
  [[nodiscard]] static RomfsVisits files(const RomFs& romfs);

  // Fails with FsError::MalformedRomfs when the entry was visited before in this walk, or
  // when more entries were visited than the table can hold.
  [[nodiscard]] base::Status<FsError> visit(std::uint32_t offset);

 private:
  RomfsVisits(std::uint64_t limit, bool files) : limit_(limit), files_(files) {}

  std::uint64_t limit_;
  bool files_;
  std::unordered_set<std::uint32_t> seen_;
};

struct RomFs {
  std::uint64_t level3_offset = 0;  // absolute in the image
  // The level-3 header after its length word; offsets relative to level 3.
  std::uint32_t dir_hash_offset = 0;
  std::uint32_t dir_hash_length = 0;
  std::uint32_t dir_table_offset = 0;
  std::uint32_t dir_table_length = 0;
  std::uint32_t file_hash_offset = 0;
  std::uint32_t file_hash_length = 0;
  std::uint32_t file_table_offset = 0;
  std::uint32_t file_table_length = 0;
  std::uint32_t file_data_offset = 0;
  std::vector<std::uint8_t> dir_table;   // copy of the directory metadata table
  std::vector<std::uint8_t> file_table;  // copy of the file metadata table

  // Opens the RomFS whose IVFC header sits at `romfs_offset` of the image.
  [[nodiscard]] static base::Result<RomFs, FsError> open(base::Bytes image,
                                                         std::uint64_t romfs_offset);
  // Opens level 3 at an absolute offset of the image; errors count their region from there.
  [[nodiscard]] static base::Result<RomFs, FsError> read_level3(base::Bytes image,
                                                                std::uint64_t level3_offset);

  // The directory at an offset of the directory table; the root is at 0.
  [[nodiscard]] base::Result<RomfsDirEntry, FsError> dir_entry_at(std::uint32_t offset) const;
  [[nodiscard]] base::Result<RomfsDirEntry, FsError> root() const { return dir_entry_at(0); }

  // The files and subdirectories of a directory in chain order.
  [[nodiscard]] base::Result<std::vector<RomfsFileEntry>, FsError> files_in(
      const RomfsDirEntry& dir) const;
  [[nodiscard]] base::Result<std::vector<RomfsDirEntry>, FsError> dirs_in(
      const RomfsDirEntry& dir) const;

  // Resolves a '/'-separated path, ASCII letters compared without case. An empty piece names
  // a directory with an empty name; when the root holds one, paths start inside it.
  [[nodiscard]] base::Result<RomfsFileEntry, FsError> find_file(std::string_view path) const;

  // Absolute position of a file's data; nothing when the sum overflows.
  [[nodiscard]] std::optional<std::uint64_t> data_position(const RomfsFileEntry& file) const;
  // A file's bytes inside the image; nothing unless they lie wholly inside it.
  [[nodiscard]] std::optional<base::Bytes> file_data(base::Bytes image,
                                                     const RomfsFileEntry& file) const;
};

// Checks the IVFC header in `ivfc` (a bounded slice starting at the header) and gives the
// offset of level 3 from the IVFC start.
[[nodiscard]] base::Result<std::uint64_t, FsError> read_ivfc_header(base::Bytes ivfc);

// The first entry of a listing whose name matches under base::ascii_iequals, or null.
template <class Entry>
[[nodiscard]] const Entry* find_named(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (base::ascii_iequals(e.name, name)) return &e;
  }
  return nullptr;
}

}  // namespace velmor::fs
