// Reading a dump of the console's system font from the first place that has one.
#include "velmor-core/src/services/shared_font/font_dump.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/system_archives/host_files.hpp"

namespace velmor::core::services::shared_font {

// Finds a system font dump by trying a fixed list of paths in order. The list is built first, then
// each path is read until one gives bytes. A missing, unreadable or oversized file only moves the
// search on, so the order of the list decides which dump wins.
std::vector<std::filesystem::path> font_dump_candidates(
    const std::optional<std::filesystem::path>& data_folder) {
  std::vector<std::filesystem::path> candidates = {"sysdata/shared_font.bin", "shared_font.bin"};
  if (data_folder) {
    candidates.push_back(*data_folder / "sysdata" / "shared_font.bin");
    candidates.push_back(*data_folder / "shared_font.bin");
  }
  candidates.emplace_back("sdmc:/switch/voverorovi/shared_font.bin");
  candidates.emplace_back("sdmc:/switch/voverorovi/sysdata/shared_font.bin");
  candidates.emplace_back("sdmc:/switch/tarnell/sysdata/shared_font.bin");
  return candidates;
}

std::optional<std::vector<std::uint8_t>> read_font_dump(const std::filesystem::path& path) {
  // One byte past the largest image tells a file that is too large, without reading all of it.
  auto bytes = system_archives::read_host_file(path, std::uint64_t{MAPPABLE_FONT_BYTES} + 1,
                                               system_archives::Links::Follow);
  if (!bytes) return std::nullopt;
  static log::Logger& logger = log::logger("velmor_core::services::apt");
  // A file of exactly 0x332000 bytes passes; a larger one shows itself by the extra byte the read
  // limit lets in.
  if (bytes->size() > MAPPABLE_FONT_BYTES) {
    logger.warn(
        "the shared font dump at {} is larger than a font image can be (0x{:X} bytes), "
        "passing it over",
        path.string(), MAPPABLE_FONT_BYTES);
    return std::nullopt;
  }
  logger.info("shared font dump found at {}", path.string());
  return std::move(*bytes);
}

std::optional<std::vector<std::uint8_t>> first_readable_candidate(
    std::span<const std::filesystem::path> candidates) {
  for (const std::filesystem::path& path : candidates) {
    // Tests whether there is a result, not whether it has bytes, so an empty file ends the search
    // too.
    if (auto bytes = read_font_dump(path)) return bytes;
  }
  return std::nullopt;
}

}  // namespace velmor::core::services::shared_font
