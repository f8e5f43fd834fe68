// GameImage: the executable NCCH partition of a user's dump (cartridge image, CIA or bare
// NCCH) with its headers, ExeFS list and RomFS, and what is laid over it at boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/exefs.hpp"
#include "velmor-fs/src/exheader.hpp"
#include "velmor-fs/src/fs_error.hpp"
#include "velmor-fs/src/ncch.hpp"
#include "velmor-fs/src/rom_image.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::fs {

class LayeredRomFs;  // the game's RomFS with mod folders laid over it (layered.hpp)
struct UpdateLayer;

struct GameImage {
  NcchHeader header;
  ExHeader exheader;  // after layer_update, a copy of the update's
  ExeFs exefs;
  std::optional<RomFs> romfs;  // none with NoRomFS or a RomFS size of 0
  RomImageRef image;
  std::uint64_t partition_offset = 0;  // of the NCCH in the file; 0 for a bare NCCH
  std::uint64_t exefs_offset = 0;      // absolute offset of the ExeFS header
  // Empty when opened; filled and replaced by the layered RomFS code when mods change
  // something.
  std::shared_ptr<const LayeredRomFs> layered;
  std::unique_ptr<UpdateLayer> update;

  GameImage();
  GameImage(GameImage&&) noexcept;
  GameImage& operator=(GameImage&&) noexcept;
  ~GameImage();

  // Maps the dump and opens its executable partition: an NCSD cartridge, then a CIA, then a
  // bare NCCH are tried, in that order.
  [[nodiscard]] static base::Result<GameImage, FsError> open(const std::filesystem::path& path);
  // The same on an image already in memory.
  [[nodiscard]] static base::Result<GameImage, FsError> open_image(RomImageRef image);

  // The bytes of an ExeFS file, its name compared exactly. An update layer is searched first
  // (the innermost update wins); its miss, or an entry running past its file, falls back to
  // this image. The view points into the mapping of the image it was found in.
  [[nodiscard]] std::optional<base::Bytes> exefs_file(std::string_view name) const;

  // The raw 0x400-byte extended header, that of the update layer when there is one.
  [[nodiscard]] base::Bytes exheader_bytes() const;

  // Lays an update under this image: the extended header becomes a copy of the update's, the
  // update replaces any earlier one; header, ExeFS list, RomFS and offsets stay this image's.
  void layer_update(UpdateLayer update);
};

// An update laid under a base image; the base owns it.
struct UpdateLayer {
  GameImage image;             // the update's executable partition (it may carry an update itself)
  std::uint64_t title_id = 0;  // from the update CIA's TMD
  std::uint16_t title_version = 0;
};

struct Ncch {
  // The executable partition at a byte offset of the image, without update or layered RomFS.
  // Header errors come before the encryption test, which comes before anything else is read.
  [[nodiscard]] static base::Result<GameImage, FsError> open(RomImageRef image,
                                                             std::uint64_t offset);
};

}  // namespace velmor::fs
