// Hints inside the code and not yet known as an instruction of a function in that set.
#include "castforge/src/build/discover_with_hints.hpp"

#include <algorithm>
#include <set>

#include "castforge/src/build/hints.hpp"
#include "velmor-aot/src/runtime/text_hash.hpp"

namespace castforge::build {

// Collects hinted start addresses for the executable, keeps those its discovery lacks, and repeats
// the discovery with them. discover_with_hints joins the file's list and the database's, has
// new_hints filter the result, and appends what is left to the image's seeds before the rerun
// replaces the old discovery. One index serves both spans, so discoveries must be in the order of
// images. Bit 0 of a hint selects Thumb.
std::vector<std::uint32_t> new_hints(std::vector<std::uint32_t> hints,
                                     const image::CodeImage& image,
                                     const discover::Discovery& discovery) {
  const std::uint32_t end = image.base + static_cast<std::uint32_t>(image.code.size());
  std::erase_if(hints, [&](std::uint32_t h) {
    const std::uint32_t at = h & ~1u;
    // Unsigned subtraction makes one comparison cover both ends: with base 0x00100000, 0x000FFFFE
    // wraps to 0xFFFFFFFE and is dropped.
    return at - image.base >= end - image.base;
  });
  std::ranges::sort(hints);
  hints.erase(std::ranges::unique(hints).begin(), hints.end());
  std::set<std::uint32_t> known;
  for (const auto& [start, f] : discovery.functions) {
    // The key carries the instruction set, so ARM code at 0x00100010 does not rule out the Thumb
    // hint 0x00100011.
    for (const std::uint32_t at : f.instructions) known.insert(at | f.thumb);
  }
  std::erase_if(hints, [&](std::uint32_t h) { return known.contains(h); });
  return hints;
}

std::size_t discover_with_hints(std::uint64_t title_id, std::span<image::ModuleImage> images,
                                std::span<discover::Discovery> discoveries) {
  const auto executable =
      std::ranges::find(images, std::string_view("executable"), &image::ModuleImage::name);
  if (executable == images.end()) return 0;
  const auto index = static_cast<std::size_t>(executable - images.begin());
  image::CodeImage& image = executable->image;
  std::vector<std::uint32_t> hints = read_hints_file(title_id);
  const auto code_hash =
      velmor::aot::runtime::text_hash(image.code, static_cast<std::uint32_t>(image.code.size()));
  const std::vector<std::uint32_t> built_in = parse_hints(title_id, code_hash);
  hints.insert(hints.end(), built_in.begin(), built_in.end());
  hints = new_hints(std::move(hints), image, discoveries[index]);
  if (hints.empty()) return 0;
  for (const std::uint32_t h : hints) image.seeds.push_back({h, TAG_HINT});
  discoveries[index] = discover::discover_functions(image);
  // Counts the seeds added, not the functions the rerun gained.
  return hints.size();
}

}  // namespace castforge::build
