// RomFS level-3 image builder and metadata writer.
#include "velmor-fs/src/romfs_build.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::fs {
namespace {

constexpr std::uint32_t NONE = ROMFS_NONE;
constexpr std::uint32_t HEADER_LENGTH = 0x28;

// Size in bytes of the stored name with its padding, but without the length word in front:
// ROMFS_DIR_ENTRY_SIZE and ROMFS_FILE_ENTRY_SIZE already count that word. Three units take 6 bytes
// and give 8.
std::uint64_t name_field_size(const std::u16string& units) {
  return base::align_up(units.size() * 2, 4);
}

void append_units(std::vector<std::uint8_t>& out, const std::u16string& units) {
  const std::size_t at = out.size();
  // Growing with zeros first means the padding needs no write of its own. The length stored next
  // is the unpadded one, so a reader has to round it up to step over the name.
  out.resize(at + 4 + static_cast<std::size_t>(name_field_size(units)), 0);
  base::store_le(&out[at], static_cast<std::uint32_t>(units.size() * 2));
  for (std::size_t i = 0; i < units.size(); ++i) {
    base::store_le(&out[at + 4 + 2 * i], static_cast<std::uint16_t>(units[i]));
  }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  base::store_le(&out[at], v);
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  base::store_le(&out[at], v);
}

// Entry offsets of the whole table in u32, as the format stores them.
std::uint32_t table_offset(std::uint64_t offset) {
  base::check(offset <= std::numeric_limits<std::uint32_t>::max(),
              "RomFS metadata larger than 4 GiB");
  return static_cast<std::uint32_t>(offset);
}

// The bucket array of a table, its heads set as the entries are written.
struct Buckets {
  // The count must not be 0, because link() takes a remainder by it. Starting every head at NONE
  // makes the first entry linked into a bucket the end of its chain.
  explicit Buckets(std::uint64_t count) : heads(static_cast<std::size_t>(count), NONE) {}

  // Makes the entry the head of its bucket and returns the head it replaces.
  std::uint32_t link(std::uint32_t hash, std::uint32_t entry_offset) {
    // With a single bucket, linking offsets 0, 24 and 48 returns NONE, 0 and 24 and leaves 48 as
    // the head, so the chain reads 48, 24, 0.
    std::uint32_t& head = heads[hash % heads.size()];
    const std::uint32_t next = head;
    head = entry_offset;
    return next;
  }

  std::vector<std::uint32_t> heads;
};

}  // namespace

std::u16string romfs_utf16(std::string_view name) {
  return base::string_to_utf16(name);
}

std::uint32_t romfs_name_hash(std::uint32_t parent_offset, std::u16string_view name) {
  // For "a" under parent 0 the start value is 0x075BCD15; rotated right by 5 it is 0xA83ADE68, and
  // XOR with 0x61 gives 0xA83ADE09. An empty name skips the loop, so its hash depends on the
  // parent alone.
  std::uint32_t h = parent_offset ^ 123456789u;
  for (const char16_t c : name) h = std::rotr(h, 5) ^ static_cast<std::uint32_t>(c);
  return h;
}

std::uint64_t romfs_bucket_count(std::uint64_t entries) {
  // A forced count is returned as it is, even or composite, and takes no part in the divisor
  // search below.
  if (const auto forced = base::env_unsigned("VELMOR_ROMFS_BUCKETS")) {
    // 0 would leave no bucket to hash into.
    if (*forced != 0 && *forced <= ROMFS_MAX_ENV_BUCKETS) return *forced;
  }
  std::uint64_t m = entries == 0 ? 1 : entries;
  if (m < 3) return 3;
  // This branch also keeps the primes up to 17 away from composite(), which would reject them as
  // multiples of themselves. 8 gives 9 here, although 3 divides it.
  if (m < 19) return m | 1;
  // Trial division stops at 17, so the result need not be prime: from 1000 the search passes 1001
  // (7 * 11 * 13) and 1003 (17 * 59) and stops at 1007, which is 19 * 53.
  const auto composite = [](std::uint64_t v) {
    return v % 2 == 0 || v % 3 == 0 || v % 5 == 0 || v % 7 == 0 || v % 11 == 0 || v % 13 == 0 ||
           v % 17 == 0;
  };
  while (composite(m)) ++m;
  return m;
}

void append_romfs_name(std::vector<std::uint8_t>& out, std::string_view name) {
  append_units(out, romfs_utf16(name));
}

std::vector<std::uint8_t> write_romfs_metadata(std::vector<RomfsTreeDir>& dirs,
                                               std::vector<RomfsFileRecord>& files) {
  base::check(!dirs.empty(), "a RomFS tree needs its root");
  std::vector<std::u16string> dir_names;
  dir_names.reserve(dirs.size());
  std::uint64_t dir_table_length = 0;
  // Every offset is fixed before any entry is written, since child and sibling links point forward
  // to entries that come later. The converted names are kept, so the size, the hash and the stored
  // bytes all come from the same units.
  for (auto& d : dirs) {
    d.entry_offset = table_offset(dir_table_length);
    dir_names.push_back(romfs_utf16(d.name));
    dir_table_length += ROMFS_DIR_ENTRY_SIZE + name_field_size(dir_names.back());
  }
  std::vector<std::u16string> file_names;
  file_names.reserve(files.size());
  std::uint64_t file_table_length = 0;
  for (auto& f : files) {
    f.entry_offset = table_offset(file_table_length);
    file_names.push_back(romfs_utf16(f.name));
    file_table_length += ROMFS_FILE_ENTRY_SIZE + name_field_size(file_names.back());
  }

  // Sibling links follow the order of each directory's lists.
  std::vector<std::uint32_t> next_dir(dirs.size(), NONE);
  std::vector<std::uint32_t> next_file(files.size(), NONE);
  for (const auto& d : dirs) {
    // Writing the bound as i + 1 keeps an empty list from wrapping below zero. The last entry of a
    // list keeps NONE. There is one link slot per entry, so an entry may appear in only one
    // directory's list, and only once.
    for (std::size_t i = 0; i + 1 < d.children.size(); ++i) {
      next_dir[d.children[i]] = dirs[d.children[i + 1]].entry_offset;
    }
    for (std::size_t i = 0; i + 1 < d.files.size(); ++i) {
      next_file[d.files[i]] = files[d.files[i + 1]].entry_offset;
    }
  }

  Buckets dir_buckets(romfs_bucket_count(dirs.size()));
  Buckets file_buckets(romfs_bucket_count(files.size()));

  std::vector<std::uint8_t> dir_table;
  dir_table.reserve(static_cast<std::size_t>(dir_table_length));
  // Entries must be written in the order in which their offsets were assigned, with the same
  // sizes; otherwise every link would point into the wrong place. The order also decides which
  // entry heads a bucket.
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const auto& d = dirs[i];
    const std::uint32_t parent = dirs[d.parent].entry_offset;
    put_u32(dir_table, parent);
    put_u32(dir_table, next_dir[i]);
    put_u32(dir_table, d.children.empty() ? NONE : dirs[d.children.front()].entry_offset);
    put_u32(dir_table, d.files.empty() ? NONE : files[d.files.front()].entry_offset);
    // The hash uses the parent's entry offset, not its index in dirs, because the offset is what a
    // lookup has at hand. The link goes in just before the name length.
    put_u32(dir_table, dir_buckets.link(romfs_name_hash(parent, dir_names[i]), d.entry_offset));
    append_units(dir_table, dir_names[i]);
  }

  std::vector<std::uint8_t> file_table;
  file_table.reserve(static_cast<std::size_t>(file_table_length));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    const std::uint32_t parent = dirs[f.parent].entry_offset;
    put_u32(file_table, parent);
    put_u32(file_table, next_file[i]);
    put_u64(file_table, f.data_offset);
    put_u64(file_table, f.data_size);
    put_u32(file_table, file_buckets.link(romfs_name_hash(parent, file_names[i]), f.entry_offset));
    append_units(file_table, file_names[i]);
  }

  const std::uint64_t dir_hash_length = dir_buckets.heads.size() * 4;
  const std::uint64_t file_hash_length = file_buckets.heads.size() * 4;
  const std::uint64_t dir_table_offset = HEADER_LENGTH + dir_hash_length;
  const std::uint64_t file_hash_offset = dir_table_offset + dir_table_length;
  const std::uint64_t file_table_offset = file_hash_offset + file_hash_length;
  // The regions follow one another without gaps; only the file data is aligned, to 16 bytes.
  const std::uint64_t file_data_offset = base::align_up(file_table_offset + file_table_length, 16);

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(file_data_offset));
  // The first 0x28 is the header's own length, the second the offset of the directory buckets,
  // which start right behind it. table_offset() stops the build if any of these words exceeds 32
  // bits.
  for (const std::uint64_t word :
       {std::uint64_t{HEADER_LENGTH}, std::uint64_t{HEADER_LENGTH}, dir_hash_length,
        dir_table_offset, dir_table_length, file_hash_offset, file_hash_length, file_table_offset,
        file_table_length, file_data_offset}) {
    put_u32(out, table_offset(word));
  }
  for (const std::uint32_t head : dir_buckets.heads) put_u32(out, head);
  out.insert(out.end(), dir_table.begin(), dir_table.end());
  for (const std::uint32_t head : file_buckets.heads) put_u32(out, head);
  out.insert(out.end(), file_table.begin(), file_table.end());
  out.resize(static_cast<std::size_t>(file_data_offset), 0);
  return out;
}

std::vector<std::uint8_t> build_romfs(std::span<const RomfsItem> items) {
  // Index 1 is the unnamed directory; its default parent of 0 makes it a child of the root. Item
  // paths start there, so the root itself never receives a file.
  std::vector<RomfsTreeDir> dirs(2);
  dirs[0].children.push_back(1);
  std::vector<RomfsFileRecord> files;
  files.reserve(items.size());
  std::uint64_t data_end = 0;

  // Places every file first, so that the image is allocated and filled once.
  for (const auto& item : items) {
    std::size_t dir = 1;
    std::string_view rest = item.path;
    // Each slash ends one directory piece, and what remains after the last slash is the file name.
    // "a//b" gives the directories "a" and "", then the file "b".
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      const std::string_view part = rest.substr(0, slash);
      rest.remove_prefix(slash + 1);
      // The current size serves both as the "not found" mark and as the index the new directory
      // gets when it is appended.
      std::size_t found = dirs.size();
      for (const std::size_t c : dirs[dir].children) {
        if (dirs[c].name == part) {
          found = c;
          break;
        }
      }
      if (found == dirs.size()) {
        RomfsTreeDir child;
        child.name = part;
        child.parent = dir;
        dirs.push_back(std::move(child));
        dirs[dir].children.push_back(found);
      }
      dir = found;
    }
    dirs[dir].files.push_back(files.size());
    RomfsFileRecord record;
    record.name = rest;
    record.parent = dir;
    // Only the start of a file is aligned, and data_end stays at its last byte. Sizes 5, 25, 0 and
    // 17 give offsets 0, 16, 48 and 48: an empty file shares its offset with the next one.
    record.data_offset = base::align_up(data_end, 16);
    record.data_size = item.bytes.size();
    data_end = record.data_offset + record.data_size;
    files.push_back(std::move(record));
  }

  std::vector<std::uint8_t> image = write_romfs_metadata(dirs, files);
  const std::size_t data_start = image.size();
  // Zero filling covers the alignment gaps between files, which the copies below leave untouched.
  image.resize(data_start + static_cast<std::size_t>(data_end), 0);
  // One record was appended per item, so index i names the same file in both lists, even when
  // paths repeat.
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::copy(items[i].bytes.begin(), items[i].bytes.end(),
              image.begin() + static_cast<std::ptrdiff_t>(data_start + files[i].data_offset));
  }
  return image;
}

}  // namespace velmor::fs
