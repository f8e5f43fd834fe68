// Walking a DARC entry table with a stack of the directories still open.
#include "velmor/src/hud_rom_assets/darc.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "velmor-base/src/text.hpp"

namespace velmor::hud_rom_assets {
namespace {

// Finds one file by its path without unpacking the archive. The header leads to a flat table of
// 12-byte entries with the names right behind it, and the table is read once, front to back. A
// directory stays on the stack until the index reaches its end, so at a file entry the stack holds
// the file's parents, outermost first, and the path is compared against them piece by piece.
constexpr std::uint64_t ENTRY_SIZE = 12;
// Sits just above the 24-bit name offset: 0x01000010 is a directory whose name starts 16 bytes
// into the names.
constexpr std::uint32_t DIRECTORY_BIT = 1U << 24;

std::uint32_t darc_word(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

struct OpenDirectory {
  std::string name;
  // Index of the first entry no longer inside the directory.
  std::uint32_t end = 0;
};

// UTF-16LE units up to a zero unit or the archive's end, an odd last byte dropped.
std::string darc_name(std::span<const std::uint8_t> archive, std::uint64_t at) {
  std::vector<std::uint16_t> units;
  for (; at + 2 <= archive.size(); at += 2) {
    const auto unit = static_cast<std::uint16_t>(archive[at] | (archive[at + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return base::utf16_to_string(units);
}

// The open directories' non-empty names, each followed by '/', then the file's name, equal to
// the path with ASCII letters compared without case; nothing is joined.
bool same_darc_path(const std::vector<OpenDirectory>& open, std::string_view name,
                    std::string_view path) {
  for (const OpenDirectory& d : open) {
    if (d.name.empty()) continue;
    // The length check comes first, so the character after the name exists. With \"timg\" open,
    // \"Timg/a.bin\" is cut to \"a.bin\".
    if (path.size() < d.name.size() + 1 ||
        !base::ascii_iequals(path.substr(0, d.name.size()), d.name) || path[d.name.size()] != '/') {
      return false;
    }
    path.remove_prefix(d.name.size() + 1);
  }
  return base::ascii_iequals(path, name);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> find_darc_file(std::span<const std::uint8_t> archive,
                                                            std::string_view path) {
  const std::uint64_t size = archive.size();
  if (size < 28 || archive[0] != 'd' || archive[1] != 'a' || archive[2] != 'r' ||
      archive[3] != 'c') {
    return std::nullopt;
  }
  const std::uint64_t table = darc_word(archive, 0x10);
  if (table + ENTRY_SIZE > size) return std::nullopt;
  // Entry 0 is the root, and its third word holds the number of entries, itself included.
  const std::uint32_t count = darc_word(archive, table + 8);
  if (count == 0 || table + ENTRY_SIZE * count > size) return std::nullopt;
  const std::uint64_t names = table + ENTRY_SIZE * count;

  std::vector<OpenDirectory> open;
  for (std::uint32_t c = 1; c < count; ++c) {
    // Must run before entry c is read, or a file just behind a directory would be matched as part
    // of it.
    std::erase_if(open, [c](const OpenDirectory& d) { return d.end <= c; });
    const std::uint64_t entry = table + ENTRY_SIZE * c;
    const std::uint32_t first = darc_word(archive, entry);
    const std::uint64_t name_offset = names + (first & 0xFFFFFF);
    // An offset equal to the size is let through and gives an empty name.
    if (name_offset > size) return std::nullopt;
    std::string name = darc_name(archive, name_offset);
    if ((first & DIRECTORY_BIT) != 0) {
      open.push_back({std::move(name), darc_word(archive, entry + 8)});
      continue;
    }
    // The first match wins, and a directory is never returned.
    if (!same_darc_path(open, name, path)) continue;
    const std::uint64_t offset = darc_word(archive, entry + 4);
    const std::uint64_t length = darc_word(archive, entry + 8);
    if (offset > size || length > size - offset) return std::nullopt;
    return archive.subspan(offset, length);
  }
  return std::nullopt;
}

}  // namespace velmor::hud_rom_assets
