// Reading CIA headers and TMDs, and the searches inside CIA and cartridge files.
#include "velmor-fs/src/cia.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "velmor-fs/src/cursor.hpp"
#include "velmor-fs/src/ncch.hpp"
#include "velmor-fs/src/ncsd.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::fs {
namespace {

constexpr std::uint64_t CERTIFICATES_AT = 0x2040;
constexpr std::uint64_t META_SIZE = 0x3AC0;
constexpr std::uint64_t META_ICON_AT = 0x400;
constexpr std::uint64_t TMD_CHUNKS_AT = 0x9C4;
constexpr std::uint64_t TMD_CHUNK_SIZE = 0x30;
constexpr std::uint64_t FAR = std::numeric_limits<std::uint64_t>::max();

// The start of the section after one of `size` bytes at `start`: the sections sit on 64-byte
// boundaries. Sizes read from the file may be huge, so the sum saturates instead of wrapping
// round to a small offset inside the file.
std::uint64_t next_section(std::uint64_t start, std::uint64_t size) {
  if (size > FAR - start || start + size > FAR - 63) return FAR;
  return base::align_up(start + size, 64);
}

// Offset of the TMD header from the TMD start, by the low half of the signature type.
std::optional<std::uint64_t> tmd_header_at(std::uint32_t signature_type) {
  switch (signature_type & 0xFFFF) {
    case 0:
    case 3:
      return 0x240;
    case 1:
    case 4:
      return 0x140;
    case 2:
    case 5:
      return 0x80;
    default:
      return std::nullopt;
  }
}

bool ends_with_cia(std::string_view name) {
  return name.size() >= 4 && base::ascii_iequals(name.substr(name.size() - 4), ".cia");
}

// The bytes of a file of `romfs` inside `file`, if they are there.
std::optional<ByteRange> file_range(const RomFs& romfs, base::Bytes file,
                                    const RomfsFileEntry& entry) {
  const auto position = romfs.data_position(entry);
  if (!position || !base::fits(*position, entry.data_size, file.size())) return std::nullopt;
  return ByteRange{*position, entry.data_size};
}

}  // namespace

base::Result<Cia, FsError> Cia::parse(base::Bytes file) {
  const std::uint64_t length = file.size();
  VELMOR_TRY(const Cursor header, Cursor::at(file, 0));
  VELMOR_TRY(const std::uint32_t certificate_size, header.u32(0x08));
  VELMOR_TRY(const std::uint32_t ticket_size, header.u32(0x0C));
  VELMOR_TRY(const std::uint32_t tmd_size, header.u32(0x10));

  const std::uint64_t tmd =
      next_section(next_section(CERTIFICATES_AT, certificate_size), ticket_size);
  VELMOR_TRY(const Cursor tmd_cursor, Cursor::at(file, tmd));
  VELMOR_TRY(const std::uint32_t signature_type, tmd_cursor.be32(tmd));
  const auto header_at = tmd_header_at(signature_type);
  if (!header_at) return std::unexpected(FsError::malformed_cia("unknown TMD signature type"));
  const std::uint64_t h = tmd + *header_at;
  if (h > length) return std::unexpected(FsError::out_of_bounds(h, length - tmd));

  VELMOR_TRY(const Cursor c, Cursor::at(file, h));
  Cia cia;
  VELMOR_TRY(cia.title_id, c.be64(h + 0x4C));
  VELMOR_TRY(cia.title_version, c.be16(h + 0x9C));
  VELMOR_TRY(const std::uint16_t count, c.be16(h + 0x9E));

  // Present contents follow each other on 64-byte boundaries; an absent one takes the
  // current position without moving it.
  std::uint64_t cursor = next_section(tmd, tmd_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t r = h + TMD_CHUNKS_AT + TMD_CHUNK_SIZE * i;
    ContentChunk chunk;
    VELMOR_TRY(chunk.id, c.be32(r));
    VELMOR_TRY(chunk.index, c.be16(r + 4));
    VELMOR_TRY(chunk.type, c.be16(r + 6));
    VELMOR_TRY(chunk.size, c.be64(r + 8));
    // The bitmap lies below the TMD, which has been read, so the byte is there.
    const std::uint8_t bits = file[0x20 + chunk.index / 8];
    chunk.present = ((bits >> (7 - chunk.index % 8)) & 1) != 0;
    chunk.offset = cursor;
    if (chunk.present) cursor = next_section(cursor, chunk.size);
    cia.contents.push_back(chunk);
  }
  return cia;
}

std::optional<base::Bytes> cia_icon(base::Bytes file) {
  if (file.size() < 0x20) return std::nullopt;
  const auto field = [&](std::size_t at) { return base::load_le<std::uint32_t>(file.data() + at); };
  if (field(0x14) < META_SIZE) return std::nullopt;
  // Unlike Cia::parse, this follows the header-size field.
  const std::uint64_t certificates = base::align_up(field(0x00), 64);
  const std::uint64_t tmd = next_section(next_section(certificates, field(0x08)), field(0x0C));
  const std::uint64_t contents = next_section(tmd, field(0x10));
  const std::uint64_t meta =
      next_section(contents, base::load_le<std::uint64_t>(file.data() + 0x18));
  if (!base::fits(meta, META_SIZE, file.size())) return std::nullopt;
  const base::Bytes icon = file.subspan(static_cast<std::size_t>(meta + META_ICON_AT), SMDH_SIZE);
  if (!std::equal(icon.begin(), icon.begin() + 4, "SMDH")) return std::nullopt;
  return icon;
}

std::optional<ByteRange> content_romfs(const ContentSet& set, std::uint16_t index) {
  const auto chunk = std::find_if(set.contents.begin(), set.contents.end(),
                                  [&](const ContentChunk& c) { return c.index == index; });
  if (chunk == set.contents.end() || !chunk->present) return std::nullopt;
  const base::Bytes file = set.image->bytes();
  if (chunk->offset > file.size()) return std::nullopt;
  const auto ncch = NcchHeader::parse(file.subspan(static_cast<std::size_t>(chunk->offset)));
  if (!ncch || ncch->romfs.size == 0 || ncch->no_romfs() ||
      (ncch->crypto_method() != 0 && !ncch->no_crypto())) {
    return std::nullopt;
  }
  const std::uint64_t start = chunk->offset + ncch->romfs.offset;
  const auto romfs = RomFs::open(file, start);
  if (!romfs) return std::nullopt;
  const std::uint64_t end = start + ncch->romfs.size;
  if (end > file.size()) return std::nullopt;
  return ByteRange{romfs->level3_offset,
                   end > romfs->level3_offset ? end - romfs->level3_offset : 0};
}

std::optional<ByteRange> find_download_play_child(base::Bytes cartridge) {
  const std::uint64_t length = cartridge.size();
  if (length < 0x105 || !std::equal(cartridge.begin() + 0x100, cartridge.begin() + 0x104, "NCSD")) {
    return std::nullopt;
  }
  const auto ncsd = NcsdHeader::parse(cartridge);
  if (!ncsd) return std::nullopt;
  const Partition child = ncsd->partitions[2];
  if (child.size == 0 || child.offset > length) return std::nullopt;
  const auto ncch = NcchHeader::parse(cartridge.subspan(static_cast<std::size_t>(child.offset)));
  if (!ncch || ncch->romfs.size == 0) return std::nullopt;
  const auto romfs = RomFs::open(cartridge, child.offset + ncch->romfs.offset);
  if (!romfs) return std::nullopt;

  // Depth first: the last-listed subdirectory is searched next. Directories are marked when
  // they are pushed, so a loop (or a directory linked twice) ends the search and the stack
  // never holds more entries than the table.
  auto root = romfs->root();
  if (!root) return std::nullopt;
  auto visits = RomfsVisits::directories(*romfs);
  if (!visits.visit(root->offset)) return std::nullopt;
  std::vector<RomfsDirEntry> stack{std::move(*root)};
  while (!stack.empty()) {
    const RomfsDirEntry dir = std::move(stack.back());
    stack.pop_back();
    auto files = romfs->files_in(dir);
    if (!files) return std::nullopt;
    for (const RomfsFileEntry& f : *files) {
      if (ends_with_cia(f.name)) return file_range(*romfs, cartridge, f);
    }
    auto dirs = romfs->dirs_in(dir);
    if (!dirs) return std::nullopt;
    for (RomfsDirEntry& d : *dirs) {
      if (!visits.visit(d.offset)) return std::nullopt;
      stack.push_back(std::move(d));
    }
  }
  return std::nullopt;
}

}  // namespace velmor::fs
