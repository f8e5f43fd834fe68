// Listing the stage archives' RomFS ranges.
#include "velmor/src/hud_rom_assets/stage_archives.hpp"

#include <fmt/format.h>

#include <string>

#include "velmor/src/hud_rom_assets/artwork.hpp"

namespace velmor::hud_rom_assets {
namespace {

// Collects the byte ranges of one region's chapter files by formatting each candidate path and
// looking it up. Paths that are not found add nothing, and without a region the list is empty.
// Additions stop at UINT64_MAX, so a huge offset cannot wrap round to a small, plausible one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

void add_range(const fs::RomFs& romfs, const std::string& path, std::uint8_t kind,
               std::uint8_t chapter, std::vector<app::seams::StageArchive>& out) {
  const auto file = romfs.find_file(path);
  if (!file) return;
  const std::uint64_t first = saturating_add(romfs.file_data_offset, file->data_offset);
  const std::uint64_t end = saturating_add(first, file->data_size);
  // The end is exclusive. An empty file, or a start already at UINT64_MAX, gives first == end and
  // is dropped.
  if (first < end) out.push_back({first, end, kind, chapter});
}

}  // namespace

std::vector<app::seams::StageArchive> list_stage_archives(const fs::RomFs& romfs) {
  std::vector<app::seams::StageArchive> out;
  const auto region = find_region(romfs, false);
  if (!region) return out;
  for (std::uint8_t chapter = 1; chapter <= 25; ++chapter) {
    for (const char* form : {"{}/info/a{:02}0.zrc", "{}/stage/a{:02}01.zrc",
                             "{}/stage/a{:02}02.zrc", "{}/stage/l{:02}01.zrc"}) {
      // The form is a run-time value here, hence fmt::runtime. Chapter 3 turns "a{:02}01" into
      // "a0301".
      add_range(romfs, fmt::format(fmt::runtime(form), *region, chapter), 0, chapter, out);
    }
  }
  for (std::uint8_t chapter = 1; chapter <= 10; ++chapter) {
    for (const char* form : {"{}/stage/m{:02}01.zrc", "{}/stage/b{:02}01.zrc"}) {
      add_range(romfs, fmt::format(fmt::runtime(form), *region, chapter), 1, chapter, out);
    }
  }
  return out;
}

}  // namespace velmor::hud_rom_assets
