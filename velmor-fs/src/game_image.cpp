// Recognising a dump's container and opening its executable partition.
#include "velmor-fs/src/game_image.hpp"

#include <algorithm>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/cia.hpp"
#include "velmor-fs/src/ncsd.hpp"

namespace velmor::fs {
namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

bool magic_at_0x100(base::Bytes file, std::string_view magic) {
  return std::equal(magic.begin(), magic.end(), file.begin() + 0x100);
}

}  // namespace

GameImage::GameImage() = default;
GameImage::GameImage(GameImage&&) noexcept = default;
GameImage& GameImage::operator=(GameImage&&) noexcept = default;
GameImage::~GameImage() = default;

base::Result<GameImage, FsError> GameImage::open(const std::filesystem::path& path) {
  VELMOR_TRY(RomImageRef image, map_file(path));
  return open_image(std::move(image));
}

base::Result<GameImage, FsError> GameImage::open_image(RomImageRef image) {
  static auto& log = velmor::log::logger("velmor_fs");
  const base::Bytes file = image->bytes();
  if (file.size() < 0x105) return std::unexpected(FsError::unrecognized_format());

  if (magic_at_0x100(file, "NCSD")) {
    VELMOR_TRY(const NcsdHeader ncsd, NcsdHeader::parse(file));
    log.info("NCSD cartridge, media id {:016X}, image size {} MiB", ncsd.media_id,
             ncsd.image_size / MIB);
    const Partition& executable = ncsd.partitions[0];
    if (executable.size == 0) return std::unexpected(FsError::no_executable_partition());
    return Ncch::open(std::move(image), executable.offset);
  }

  if (file.size() >= CIA_HEADER_SIZE &&
      base::load_le<std::uint32_t>(file.data()) == CIA_HEADER_SIZE) {
    VELMOR_TRY(const Cia cia, Cia::parse(file));
    switch (cia.title_id >> 32) {
      case 0x0004000E:
        return std::unexpected(FsError::cia_not_a_game("an update"));
      case 0x0004008C:
        return std::unexpected(FsError::cia_not_a_game("downloadable content"));
      default:
        break;
    }
    const auto content = std::find_if(cia.contents.begin(), cia.contents.end(),
                                      [](const ContentChunk& c) { return c.index == 0; });
    if (content == cia.contents.end() || !content->present) {
      return std::unexpected(FsError::no_executable_partition());
    }
    if (content->encrypted()) return std::unexpected(FsError::cia_encrypted());
    log.info("CIA archive, title {:016X}", cia.title_id);
    return Ncch::open(std::move(image), content->offset);
  }

  if (magic_at_0x100(file, "NCCH")) return Ncch::open(std::move(image), 0);
  return std::unexpected(FsError::unrecognized_format());
}

base::Result<GameImage, FsError> Ncch::open(RomImageRef image, std::uint64_t offset) {
  const base::Bytes file = image->bytes();
  if (offset > file.size()) return std::unexpected(FsError::no_executable_partition());
  const base::Bytes partition = file.subspan(static_cast<std::size_t>(offset));

  GameImage g;
  VELMOR_TRY(g.header, NcchHeader::parse(partition));
  if (g.header.crypto_method() != 0 && !g.header.no_crypto()) {
    return std::unexpected(FsError::ncch_encrypted(g.header.crypto_method()));
  }
  // The extended header follows the 0x200-byte NCCH header; exheader_bytes relies on it.
  const auto exheader = base::sub_bytes(partition, 0x200, EXHEADER_SIZE);
  if (!exheader) return std::unexpected(FsError::out_of_bounds(offset + 0x200, file.size()));
  VELMOR_TRY(g.exheader, ExHeader::parse(*exheader));

  g.exefs_offset = offset + g.header.exefs.offset;
  if (g.exefs_offset > file.size()) {
    return std::unexpected(FsError::out_of_bounds(g.exefs_offset, file.size()));
  }
  VELMOR_TRY(g.exefs, ExeFs::parse(file.subspan(static_cast<std::size_t>(g.exefs_offset))));

  if (!g.header.no_romfs() && g.header.romfs.size != 0) {
    auto romfs = RomFs::open(file, offset + g.header.romfs.offset);
    if (!romfs) return std::unexpected(FsError::romfs_unreadable(romfs.error().message()));
    g.romfs = std::move(*romfs);
  }
  g.image = std::move(image);
  g.partition_offset = offset;
  return g;
}

std::optional<base::Bytes> GameImage::exefs_file(std::string_view name) const {
  if (update) {
    if (auto found = update->image.exefs_file(name)) return found;
  }
  const auto entry = std::find_if(exefs.entries.begin(), exefs.entries.end(),
                                  [&](const ExeFsEntry& e) { return e.name == name; });
  if (entry == exefs.entries.end()) return std::nullopt;
  const std::uint64_t data = exefs_offset + EXEFS_HEADER_SIZE;
  if (entry->offset > UINT64_MAX - data) return std::nullopt;
  return base::sub_bytes(image->bytes(), data + entry->offset, entry->size);
}

base::Bytes GameImage::exheader_bytes() const {
  if (update) return update->image.exheader_bytes();
  return image->bytes().subspan(static_cast<std::size_t>(partition_offset + 0x200), EXHEADER_SIZE);
}

void GameImage::layer_update(UpdateLayer layer) {
  exheader = layer.image.exheader;
  update = std::make_unique<UpdateLayer>(std::move(layer));
}

}  // namespace velmor::fs
