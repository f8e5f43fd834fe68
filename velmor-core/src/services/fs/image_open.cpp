// Opens in archives without host folder: the title's own code and RomFS, its update, its
// downloadable content, and the system data archives through the NCCH archive.
#include <algorithm>
#include <memory>

#include "velmor-core/src/services/fs/fs_log.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/system_archives/system_data_archive.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"

namespace velmor::core::services {
namespace {

using fs::fs_log;

// SelfNCCH kinds of the file path.
constexpr std::uint32_t KIND_ROMFS = 0;
constexpr std::uint32_t KIND_CODE = 1;
// Handled just as KIND_CODE is: either value opens the same .code file.
constexpr std::uint32_t KIND_CODE_ALSO = 2;
constexpr std::uint32_t KIND_UPDATE_ROMFS = 5;

constexpr std::uint32_t PATH_BINARY = 2;

// Serves the debug line of open_self_ncch. A region knows its own length and a layered RomFS
// computes its size; the other kinds give 0, and romfs_of produces neither of them.
std::uint64_t file_size(const fs::FileKind& kind) {
  if (const auto* region = std::get_if<fs::ImageRegionFile>(&kind)) return region->length;
  if (const auto* layered = std::get_if<fs::LayeredFile>(&kind)) return layered->romfs->size();
  return 0;
}

// From level 3 of the RomFS (where the layered RomFS starts too, so a title sees one layout
// with and without mods) to the end of the RomFS region; empty when level 3 lies past it.
fs::ImageRegionFile level3_region(std::shared_ptr<const ::velmor::fs::RomImage> image,
                                  std::uint64_t level3, std::uint64_t romfs_end) {
  // The comparison comes before the subtraction because both values are unsigned. With level3 at
  // 0x3000 and romfs_end at 0x2000 the difference would wrap to a huge length; here it becomes 0.
  return {std::move(image), level3, romfs_end > level3 ? romfs_end - level3 : 0};
}

// The image's RomFS: its layered form when mods change it, else its region of the image file.
std::optional<fs::FileKind> romfs_of(const ::velmor::fs::GameImage& image) {
  // The layered form must be tested first, since the image keeps its plain RomFS fields beside it
  // and falling through would open the title's files without the mods.
  if (image.layered) return fs::LayeredFile{image.layered, image.image};
  if (!image.romfs || image.image == nullptr) return std::nullopt;
  // The header counts the RomFS offset from the start of its partition, while level3_offset is
  // used as a position in the whole image, so the partition offset is added. With a partition at
  // 0x4000, a RomFS offset of 0x1000 and a size of 0x8000, the end is 0xD000; level 3 at 0x6000
  // then leaves 0x7000 bytes.
  const std::uint64_t end =
      image.partition_offset + image.header.romfs.offset + image.header.romfs.size;
  return level3_region(image.image, image.romfs->level3_offset, end);
}

// The RomFS of an NCCH partition held in memory (a content of downloadable content); none
// without a readable RomFS.
std::optional<fs::ImageRegionFile> romfs_from_bytes(
    std::shared_ptr<const ::velmor::fs::RomImage> image) {
  // These bytes begin at the NCCH header itself, so header offsets already are positions in the
  // image and, unlike in romfs_of, no partition offset is added.
  const auto header = ::velmor::fs::NcchHeader::parse(image->bytes());
  if (!header || header->no_romfs() || header->romfs.size == 0) return std::nullopt;
  const auto romfs = ::velmor::fs::RomFs::open(image->bytes(), header->romfs.offset);
  if (!romfs) return std::nullopt;
  return level3_region(std::move(image), romfs->level3_offset,
                       header->romfs.offset + header->romfs.size);
}

}  // namespace

// Returns the id of the registered file. Each failing path returns before register_file, so a
// refused open leaves the file table as it was.
std::optional<std::uint32_t> Fs::open_self_ncch(System& system, std::uint32_t kind) {
  Fs& fs = system.service_states.fs;
  const ::velmor::fs::GameImage* image = system.image.get();
  if (image == nullptr) return std::nullopt;

  if (kind == KIND_CODE || kind == KIND_CODE_ALSO) {
    // No choice between base and update is made here: with an update loaded, exefs_file itself
    // yields the update's code, which is why the code kinds need no update variant.
    const auto code = image->exefs_file(".code");
    if (!code) return std::nullopt;
    // The code is copied once, here; every other image file reads the mapping.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(code->begin(), code->end());
    return fs.register_file("exefs:/.code", fs::MemoryFile{std::move(bytes)});
  }
  if (kind != KIND_ROMFS && kind != KIND_UPDATE_ROMFS) {
    fs_log().warn("fs: SelfNCCH path type {} is not implemented", kind);
    return std::nullopt;
  }

  std::optional<fs::FileKind> file;
  std::string path_text;
  // Kind 5 without an update falls to the other branch and opens the base RomFS, under the name
  // romfs:/ instead of patch:/.
  if (kind == KIND_UPDATE_ROMFS && image->update) {
    file = romfs_of(image->update->image);
    path_text = "patch:/";
  } else {
    file = romfs_of(*image);
    path_text = "romfs:/";
  }
  if (!file) return std::nullopt;
  // Must stay ahead of the registration, which moves both the path text and the file away. The
  // shift rounds down, so a file below 1 MiB is logged as 0 MiB.
  fs_log().debug("fs: opened {}, {} MiB", path_text, file_size(*file) >> 20);
  return fs.register_file(std::move(path_text), std::move(*file));
}

// Tries the title ID against the running title, then its update, then the installed downloadable
// content. The first two end in open_self_ncch, where content_index plays no part.
std::optional<std::uint32_t> Fs::open_sd_title(System& system, std::uint64_t title_id,
                                               std::uint16_t content_index, std::uint32_t kind) {
  Fs& fs = system.service_states.fs;
  const ::velmor::fs::GameImage* image = system.image.get();
  if (image == nullptr) return std::nullopt;
  if (title_id == system.kernel->title_id) return open_self_ncch(system, kind);
  if (image->update && title_id == image->update->title_id) {
    // Kind 0 would open the base game's RomFS in open_self_ncch, so for the update's own title ID
    // it becomes kind 5. Other kinds pass unchanged.
    return open_self_ncch(system, kind == KIND_ROMFS ? KIND_UPDATE_ROMFS : kind);
  }

  const auto dlc = std::ranges::find(fs.dlc, title_id, &fs::DlcTitle::title_id);
  if (dlc == fs.dlc.end()) {
    fs_log().warn("fs: {:016X} is not on the SD card", title_id);
    return std::nullopt;
  }
  if (kind != KIND_ROMFS) {
    fs_log().warn("fs: DLC {:016X} opened as path type {}, which DLC does not have", title_id,
                  kind);
    return std::nullopt;
  }
  const auto content = dlc->contents.find(content_index);
  // An index that is not in the map, a null image and a partition without a readable RomFS all end
  // as an empty region, and so share the one warning below.
  auto region = content != dlc->contents.end() && content->second != nullptr
                    ? romfs_from_bytes(content->second)
                    : std::nullopt;
  if (!region) {
    fs_log().warn("fs: DLC {:016X} has no content {}", title_id, content_index);
    return std::nullopt;
  }
  fs_log().debug("fs: opened DLC {:016X} content {}, {} KiB", title_id, content_index,
                 region->length >> 10);
  return fs.register_file(fmt::format("dlc:/{}", content_index), std::move(*region));
}

// Two paths meet here: binary_path is the record kept from opening the archive and names the media
// and title, while the path_ arguments describe the file path in guest memory, which selects what
// to open inside that title.
std::optional<std::uint32_t> Fs::open_without_host_folder(
    System& system, std::uint32_t archive_id, const std::optional<fs::BinaryPath12>& binary_path,
    std::uint32_t path_type, std::uint32_t path_size, std::uint32_t path_address) {
  memory::GuestMemory& memory = *system.memory;
  const bool binary = path_type == PATH_BINARY;

  if (archive_id == fs::ARCHIVE_SELF_NCCH) {
    // The type and size are checked before guest memory is read. A path that is not binary or is
    // shorter than one word counts as kind 0, the RomFS.
    const std::uint32_t kind = binary && path_size >= 4 ? memory.read_u32(path_address) : 0;
    return open_self_ncch(system, kind);
  }
  // An NCCH archive whose file path is not binary or is shorter than its three words is refused
  // here too, with the same warning as an unknown archive id.
  if (archive_id != fs::ARCHIVE_NCCH || !binary || path_size < 12) {
    fs_log().warn("fs: unknown archive 0x{:08X}", archive_id);
    return std::nullopt;
  }

  const std::uint32_t access = memory.read_u32(path_address);
  // Keeps the low 16 bits, the width of the content map's key: 0x10000 selects content 0.
  const auto content_index = static_cast<std::uint16_t>(memory.read_u32(path_address + 4));
  const std::uint32_t kind = memory.read_u32(path_address + 8);
  if (access != 0) {
    fs_log().warn("fs: NCCH archive access type {} is not implemented", access);
    return std::nullopt;
  }
  const fs::BinaryPath12 record = binary_path.value_or(fs::BinaryPath12{});
  switch (record.media_type) {
    case fs::MEDIA_SD:
      return open_sd_title(system, record.title_id(), content_index, kind);
    case fs::MEDIA_GAME_CARD:
      // The record's title ID is not consulted for a game card; the running title is opened.
      return open_self_ncch(system, kind);
    // The title ID alone selects the archive; content_index and kind are not looked at.
    case fs::MEDIA_NAND: {
      // Dumped Mii resources are looked for in the working directory, then the data folder.
      const system_archives::MiiResourcePlaces places{{}, system.config.data_dir};
      auto nand = system_archives::open_system_data_archive(record.title_id(), places);
      if (!nand) return std::nullopt;
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(nand->bytes));
      return system.service_states.fs.register_file(std::move(nand->path_text),
                                                    fs::MemoryFile{std::move(bytes)});
    }
    default:
      fs_log().warn("fs: NCCH archive media type {} is not implemented ({:08X}{:08X})",
                    record.media_type, record.title_id_high, record.title_id_low);
      return std::nullopt;
  }
}

}  // namespace velmor::core::services
