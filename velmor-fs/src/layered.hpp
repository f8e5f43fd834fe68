// LayeredRomFs: a title's RomFS level 3 with mod folders laid over it, described by a metadata
// block and a sorted list of pieces instead of a new image file.
//
// Each mod folder may hold "romfs" (files that replace or add game files) and "romfs_ext"
// (".ips" and ".bps" files that patch the game file named without that extension, ".stub"
// files that remove it). Mods apply from the last to the first, so an earlier mod wins.
//
// Mod folders are outside input: they are walked without following symbolic links (a link is
// skipped with a warning) and at most ROMFS_MOD_DEPTH folders deep; files are opened without
// following links or blocking. Reads never fail: what can't be read reads as zeros.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/fs_error.hpp"
#include "velmor-fs/src/rom_image.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::fs {

struct GameImage;

// "romfs" files up to this size are read into memory at build time; larger ones are read from
// the host at every access.
inline constexpr std::uint64_t ROMFS_MOD_MEMORY_LIMIT = 0x800000;
// Folders below a mod's "romfs" or "romfs_ext" that are walked; deeper ones are skipped.
inline constexpr unsigned ROMFS_MOD_DEPTH = 32;

// Where a piece of the layered image takes its bytes from.
struct ImageRange {
  std::uint64_t offset = 0;  // absolute in the game image
};
struct HostFile {
  std::filesystem::path path;
};
using PieceSource = std::variant<ImageRange, HostFile, std::vector<std::uint8_t>>;

struct RomfsPiece {
  PieceSource source;
  std::uint64_t start = 0;  // in the layered image
  std::uint64_t length = 0;
};

class LayeredRomFs {
 public:
  // Lays the mod folders over the game's RomFS, whose bytes are read from `image`. Nothing
  // when no mod has a "romfs" or "romfs_ext" folder or the mods change nothing.
  [[nodiscard]] static base::Result<std::optional<LayeredRomFs>, FsError> build(
      const RomFs& romfs, const RomImage& image, std::span<const std::filesystem::path> mods);

  // Fills at most dest.size() bytes from `offset` of the layered image; returns how many.
  std::size_t read_at(const RomImage& image, std::uint64_t offset,
                      std::span<std::uint8_t> dest) const;

  // The replacement bytes of the piece that covers exactly [start, start + size), unless that
  // piece (or none) comes from the game image; the caller then reads the image itself.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_file(std::uint64_t start,
                                                                   std::uint64_t size) const;

  [[nodiscard]] const std::vector<std::uint8_t>& metadata() const { return metadata_; }
  [[nodiscard]] const std::vector<RomfsPiece>& pieces() const { return pieces_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] std::uint64_t replaced() const { return replaced_; }
  [[nodiscard]] std::uint64_t added() const { return added_; }
  [[nodiscard]] std::uint64_t patched() const { return patched_; }
  [[nodiscard]] std::uint64_t removed() const { return removed_; }

 private:
  friend class LayeredBuilder;
  LayeredRomFs() = default;

  std::vector<std::uint8_t> metadata_;  // its length is the file data offset
  std::vector<RomfsPiece> pieces_;      // sorted by start, not overlapping
  std::uint64_t size_ = 0;
  std::uint64_t replaced_ = 0;
  std::uint64_t added_ = 0;
  std::uint64_t patched_ = 0;
  std::uint64_t removed_ = 0;
};

// Builds the layered RomFS of the image's own RomFS (not the update's) and keeps it in the
// image's layered slot. True when the mods change something; false, with the slot emptied,
// when they don't; false with nothing changed when the image has no RomFS. On an error the
// image keeps the layered RomFS it had.
[[nodiscard]] base::Result<bool, FsError> layered_romfs(
    GameImage& image, std::span<const std::filesystem::path> mods);

}  // namespace velmor::fs
