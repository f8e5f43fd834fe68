// Opening level 3 behind the IVFC header, decoding entries and walking their chains.
#include "velmor-fs/src/romfs.hpp"

#include <algorithm>

#include "velmor-fs/src/cursor.hpp"

namespace velmor::fs {
namespace {

// The most that RomFs::open hands to the IVFC header reader; an image that ends sooner gives a
// shorter window.
constexpr std::uint64_t IVFC_WINDOW = 0x1000;
// The length field itself and the nine 32-bit fields after it: 10 * 4 = 0x28.
constexpr std::uint32_t LEVEL3_HEADER_LENGTH = 0x28;

// UTF-16LE to UTF-8; an odd last byte is ignored, a surrogate without its partner is U+FFFD.
std::string utf16le_name(base::Bytes name) {
  std::vector<std::uint16_t> units(name.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = base::load_le<std::uint16_t>(name.data() + 2 * i);
  }
  return base::utf16_to_string(units);
}

// The entry at `o` of a table; errors count their region from `o` (the whole table when `o`
// itself lies past it).
base::Result<RomfsDirEntry, FsError> decode_dir(base::Bytes table, std::uint32_t o) {
  // An offset equal to the table size passes here and fails at the next check with an empty rest,
  // so the subspan is valid either way.
  if (o > table.size()) return std::unexpected(FsError::out_of_bounds(o, table.size()));
  const base::Bytes rest = table.subspan(o);
  if (rest.size() < ROMFS_DIR_ENTRY_SIZE) {
    return std::unexpected(FsError::out_of_bounds(std::uint64_t{o} + 0x14, rest.size()));
  }
  const std::uint8_t* p = rest.data();
  const auto name_length = base::load_le<std::uint32_t>(p + 0x14);
  // The name directly follows the fixed part, and its length in bytes comes from the image, so it
  // is checked against the rest of the table.
  auto name = base::sub_bytes(rest, ROMFS_DIR_ENTRY_SIZE, name_length);
  if (!name) return std::unexpected(FsError::out_of_bounds(std::uint64_t{o} + 0x18, rest.size()));
  return RomfsDirEntry{
      .offset = o,
      .name = utf16le_name(*name),
      .parent = base::load_le<std::uint32_t>(p),
      .next_sibling = base::load_le<std::uint32_t>(p + 0x04),
      .first_child = base::load_le<std::uint32_t>(p + 0x08),
      .first_file = base::load_le<std::uint32_t>(p + 0x0C),
  };
}

// Gives no reason for a failure, since walk_chain treats an unreadable file entry as the end of
// its chain.
std::optional<RomfsFileEntry> decode_file(base::Bytes table, std::uint32_t o) {
  auto rest = base::sub_bytes(table, o, ROMFS_FILE_ENTRY_SIZE);
  if (!rest) return std::nullopt;
  const std::uint8_t* p = rest->data();
  const auto name_length = base::load_le<std::uint32_t>(p + 0x1C);
  // The offset is widened before the addition, so one near the 32-bit limit cannot wrap back into
  // the table.
  auto name = base::sub_bytes(table, std::uint64_t{o} + ROMFS_FILE_ENTRY_SIZE, name_length);
  if (!name) return std::nullopt;
  return RomfsFileEntry{
      .offset = o,
      .name = utf16le_name(*name),
      .data_offset = base::load_le<std::uint64_t>(p + 0x08),
      .data_size = base::load_le<std::uint64_t>(p + 0x10),
      .parent = base::load_le<std::uint32_t>(p),
      .next_sibling = base::load_le<std::uint32_t>(p + 0x04),
  };
}

// Drops the error of decode_dir so that directory chains end quietly, as file chains do.
std::optional<RomfsDirEntry> decode_dir_or_end(base::Bytes table, std::uint32_t o) {
  auto e = decode_dir(table, o);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// Follows a sibling chain from `first`, handing each readable entry to `take` until it
// returns false. An unreadable entry ends the chain quietly; a loop fails.
template <class Decode, class Take>
base::Status<FsError> walk_chain(std::uint32_t first, RomfsVisits visits, Decode decode,
                                 Take take) {
  for (std::uint32_t o = first; o != ROMFS_NONE;) {
    auto entry = decode(o);
    if (!entry) break;
    // Runs after the decode, so an unreadable offset ends the chain without being counted, and
    // before `take`, so a repeated entry is never delivered twice.
    VELMOR_TRY_STATUS(visits.visit(o));
    // The link must be read before the entry is moved into `take`.
    o = entry->next_sibling;
    if (!take(std::move(*entry))) break;
  }
  return {};
}

}  // namespace

// The limit is the number of nameless entries that fit in the table side by side, which no chain
// of separate entries can exceed.
RomfsVisits RomfsVisits::directories(const RomFs& romfs) {
  return RomfsVisits(romfs.dir_table.size() / ROMFS_DIR_ENTRY_SIZE, false);
}

RomfsVisits RomfsVisits::files(const RomFs& romfs) {
  return RomfsVisits(romfs.file_table.size() / ROMFS_FILE_ENTRY_SIZE, true);
}

// Called once per entry of a walk. The repeat check comes first, so a revisited offset is reported
// as a loop and not as an overlap.
base::Status<FsError> RomfsVisits::visit(std::uint32_t offset) {
  if (!seen_.insert(offset).second) {
    return std::unexpected(FsError::malformed_romfs(files_ ? "file links form a loop"
                                                           : "directory links form a loop"));
  }
  // Distinct offsets alone do not keep a walk short, as entries could start at nearly every byte
  // of the table. More of them than can lie side by side means that some overlap.
  if (seen_.size() > limit_) {
    return std::unexpected(
        FsError::malformed_romfs(files_ ? "file entries overlap" : "directory entries overlap"));
  }
  return {};
}

// Returns where level 3 starts, counted from the IVFC header: 0x60 plus the master hash size,
// rounded up to the level 3 block size. A hash size of 0x20 and a block power of 12 give 0x80,
// rounded up to 0x1000.
base::Result<std::uint64_t, FsError> read_ivfc_header(base::Bytes ivfc) {
  VELMOR_TRY(const Cursor c, Cursor::at(ivfc, 0));
  VELMOR_TRY_STATUS(expect_magic(c, 0, {'I', 'V', 'F', 'C'}));
  VELMOR_TRY(const std::uint32_t version, c.u32(4));
  if (version != 0x10000)
    return std::unexpected(FsError::malformed_romfs("unexpected IVFC version"));
  VELMOR_TRY(const std::uint32_t master_hash_size, c.u32(8));
  VELMOR_TRY(const std::uint32_t block_power, c.u32(0x4C));
  // Must precede the shift below, which is undefined for a 64-bit value from 64 on. The tighter
  // limit also keeps the sum and its rounding far from overflow.
  if (block_power >= 32) {
    return std::unexpected(FsError::malformed_romfs("absurd level 3 block size"));
  }
  return base::align_up(0x60 + std::uint64_t{master_hash_size}, std::uint64_t{1} << block_power);
}

base::Result<RomFs, FsError> RomFs::open(base::Bytes image, std::uint64_t romfs_offset) {
  // Keeps the subtraction below from wrapping and makes the window lie inside the image, which the
  // unchecked dereference of sub_bytes depends on.
  if (romfs_offset > image.size()) {
    return std::unexpected(FsError::out_of_bounds(romfs_offset, image.size()));
  }
  const std::uint64_t window = std::min<std::uint64_t>(image.size() - romfs_offset, IVFC_WINDOW);
  VELMOR_TRY(const std::uint64_t level3,
             read_ivfc_header(*base::sub_bytes(image, romfs_offset, window)));
  // The header gives a distance from the IVFC start; read_level3 wants a position in the whole
  // image.
  return read_level3(image, romfs_offset + level3);
}

base::Result<RomFs, FsError> RomFs::read_level3(base::Bytes image, std::uint64_t level3_offset) {
  VELMOR_TRY(const Cursor c, Cursor::at(image, level3_offset));
  const std::uint64_t L = level3_offset;
  const std::uint64_t region = image.size() - L;
  VELMOR_TRY(const std::uint32_t header_length, c.u32(L));
  if (header_length != LEVEL3_HEADER_LENGTH) {
    return std::unexpected(FsError::malformed_romfs("level 3 header is not 0x28 bytes"));
  }
  RomFs r;
  r.level3_offset = L;
  // Listed in the order in which they are stored; changing it would load values into the wrong
  // fields. Field k is read at L + 4 + 4 * k, so the last one, k = 8, lies at L + 0x24 and ends
  // the 0x28-byte header.
  std::uint32_t* const fields[] = {
      &r.dir_hash_offset,   &r.dir_hash_length,   &r.dir_table_offset,
      &r.dir_table_length,  &r.file_hash_offset,  &r.file_hash_length,
      &r.file_table_offset, &r.file_table_length, &r.file_data_offset,
  };
  for (std::size_t k = 0; k < std::size(fields); ++k) {
    VELMOR_TRY(*fields[k], c.u32(L + 4 + 4 * k));
  }
  // Table offsets count from level 3, so they are checked against what follows it and not against
  // the whole image. The tables are copied, which lets entries be decoded later without the image.
  // The hash tables are neither copied nor checked here; lookups follow the sibling links instead.
  auto copy_table = [&](std::uint32_t offset, std::uint32_t length,
                        std::vector<std::uint8_t>& out) -> base::Status<FsError> {
    if (!base::fits(offset, length, region)) {
      return std::unexpected(FsError::out_of_bounds(L + offset, region));
    }
    const auto table = image.subspan(static_cast<std::size_t>(L + offset), length);
    out.assign(table.begin(), table.end());
    return {};
  };
  VELMOR_TRY_STATUS(copy_table(r.dir_table_offset, r.dir_table_length, r.dir_table));
  VELMOR_TRY_STATUS(copy_table(r.file_table_offset, r.file_table_length, r.file_table));
  return r;
}

// Unlike the chain walks, this passes the decoding error on to the caller.
base::Result<RomfsDirEntry, FsError> RomFs::dir_entry_at(std::uint32_t offset) const {
  return decode_dir(dir_table, offset);
}

// A broken link shortens the list to the files before it, while a loop or overlap fails the call
// and discards what was collected.
base::Result<std::vector<RomfsFileEntry>, FsError> RomFs::files_in(const RomfsDirEntry& dir) const {
  std::vector<RomfsFileEntry> out;
  VELMOR_TRY_STATUS(walk_chain(
      dir.first_file, RomfsVisits::files(*this),
      [&](std::uint32_t o) { return decode_file(file_table, o); },
      [&](RomfsFileEntry e) {
        out.push_back(std::move(e));
        return true;
      }));
  return out;
}

// Lists direct children only, with the same treatment of broken links and loops as files_in.
base::Result<std::vector<RomfsDirEntry>, FsError> RomFs::dirs_in(const RomfsDirEntry& dir) const {
  std::vector<RomfsDirEntry> out;
  VELMOR_TRY_STATUS(walk_chain(
      dir.first_child, RomfsVisits::directories(*this),
      [&](std::uint32_t o) { return decode_dir_or_end(dir_table, o); },
      [&](RomfsDirEntry e) {
        out.push_back(std::move(e));
        return true;
      }));
  return out;
}

base::Result<RomfsFileEntry, FsError> RomFs::find_file(std::string_view path) const {
  VELMOR_TRY(RomfsDirEntry dir, root());
  auto first_dir_named =
      [&](const RomfsDirEntry& in,
          std::string_view name) -> base::Result<std::optional<RomfsDirEntry>, FsError> {
    std::optional<RomfsDirEntry> found;
    VELMOR_TRY_STATUS(walk_chain(
        in.first_child, RomfsVisits::directories(*this),
        [&](std::uint32_t o) { return decode_dir_or_end(dir_table, o); },
        [&](RomfsDirEntry e) {
          // Names match without regard to ASCII case, and the first match ends the walk, so a
          // later duplicate is never reached and a loop behind the match goes unnoticed.
          if (!base::ascii_iequals(e.name, name)) return true;
          found = std::move(e);
          return false;
        }));
    return found;
  };

  // If the root holds a directory with an empty name, the path is resolved from there; otherwise
  // it starts at the root itself.
  VELMOR_TRY(auto top, first_dir_named(dir, ""));
  if (top) dir = std::move(*top);

  const auto not_found = [&] {
    return std::unexpected(FsError::path_not_found(std::string(path)));
  };
  std::string_view rest = path;
  // Each part before a slash must name a directory, and what is left is the file name: "a/b/c.bin"
  // enters a, then b, and leaves "c.bin". Empty parts are not skipped, so a leading slash asks for
  // a directory with an empty name.
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    VELMOR_TRY(auto next, first_dir_named(dir, rest.substr(0, slash)));
    if (!next) return not_found();
    dir = std::move(*next);
    rest.remove_prefix(slash + 1);
  }
  std::optional<RomfsFileEntry> found;
  VELMOR_TRY_STATUS(walk_chain(
      dir.first_file, RomfsVisits::files(*this),
      [&](std::uint32_t o) { return decode_file(file_table, o); },
      [&](RomfsFileEntry e) {
        if (!base::ascii_iequals(e.name, rest)) return true;
        found = std::move(e);
        return false;
      }));
  if (!found) return not_found();
  return std::move(*found);
}

std::optional<std::uint64_t> RomFs::data_position(const RomfsFileEntry& file) const {
  const std::uint64_t base = level3_offset + file_data_offset;
  // The data offset is a full 64-bit value from the image, so the sum could wrap to a small,
  // plausible position. The comparison is arranged so that it cannot overflow itself.
  if (file.data_offset > UINT64_MAX - base) return std::nullopt;
  return base + file.data_offset;
}

// `image` must be the one this RomFs was opened from, since the position counts from its start.
// Both a wrapped position and data running past the image give nullopt.
std::optional<base::Bytes> RomFs::file_data(base::Bytes image, const RomfsFileEntry& file) const {
  const auto position = data_position(file);
  if (!position) return std::nullopt;
  return base::sub_bytes(image, *position, file.data_size);
}

}  // namespace velmor::fs
