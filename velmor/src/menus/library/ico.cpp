// Each directory entry must lie inside the file; the largest by area wins, then the deeper one.
#include "velmor/src/menus/library/ico.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor/src/menus/library/bmp.hpp"

namespace velmor::menus::library {
namespace {

// Picks one picture out of an icon file's bytes and hands its payload to the reader that fits.
// read_ico walks the directory once, refusing the file at the first entry that points outside it,
// and keeps the best entry as a view into the caller's bytes, with no pixels decoded on the way. A
// payload that opens with the PNG signature goes to the PNG reader, any other to read_icon_dib.
constexpr std::size_t ICON_DIR_SIZE = 6;
constexpr std::size_t ICON_ENTRY_SIZE = 16;

std::uint32_t icon_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Signature 8, chunk length 4 and chunk type 4 put the width at byte 16 and the height at 20, so
// both sides end at 24.
constexpr std::size_t PNG_SIDES_END = 24;

std::uint32_t big_endian_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

struct IconEntry {
  std::uint32_t area = 0;
  std::uint16_t bits = 0;
  std::span<const std::uint8_t> data;
};

}  // namespace

bool is_icon_file(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0;
}

base::Result<gpu::pack::RgbaPicture, std::string> read_ico(std::span<const std::uint8_t> file) {
  if (file.size() < ICON_DIR_SIZE || !is_icon_file(file)) {
    return std::unexpected(std::string("its icon directory is damaged"));
  }
  const std::size_t count = std::size_t{file[4]} | std::size_t{file[5]} << 8;
  if (count == 0) return std::unexpected(std::string("it holds no picture"));
  // Two entries need 6 + 2 * 16 = 38 bytes; past this check the loop may index every entry without
  // further tests.
  if (ICON_DIR_SIZE + count * ICON_ENTRY_SIZE > file.size()) {
    return std::unexpected(std::string("its icon directory is damaged"));
  }
  std::optional<IconEntry> best;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = ICON_DIR_SIZE + i * ICON_ENTRY_SIZE;
    // The sides are single bytes, so 0 stands for 256.
    const std::uint32_t width = file[at] == 0 ? 256 : file[at];
    const std::uint32_t height = file[at + 1] == 0 ? 256 : file[at + 1];
    const auto bits = static_cast<std::uint16_t>(file[at + 6] | file[at + 7] << 8);
    const std::uint32_t size = icon_u32(file, at + 8);
    const std::uint32_t offset = icon_u32(file, at + 12);
    // The offset is tested before the subtraction, which would otherwise wrap round for an offset
    // past the end.
    if (size == 0 || offset > file.size() || size > file.size() - offset) {
      return std::unexpected(std::string("its icon directory is damaged"));
    }
    const IconEntry entry{.area = width * height, .bits = bits, .data = file.subspan(offset, size)};
    // On a full tie the earlier entry stays.
    if (!best || entry.area > best->area || (entry.area == best->area && entry.bits > best->bits)) {
      best = entry;
    }
  }
  constexpr std::array<std::uint8_t, 8> PNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (best->data.size() >= PNG.size() && std::equal(PNG.begin(), PNG.end(), best->data.begin())) {
    // The IHDR chunk's sides, as a PNG file's are checked before it is decoded.
    if (best->data.size() >= PNG_SIDES_END &&
        (big_endian_u32(best->data, 16) > gpu::pack::PACK_PICTURE_SIDE_MAX ||
         big_endian_u32(best->data, 20) > gpu::pack::PACK_PICTURE_SIDE_MAX)) {
      return std::unexpected(std::string("the picture is too large"));
    }
    return gpu::pack::read_png_bytes(best->data, false);
  }
  return read_icon_dib(best->data);
}

}  // namespace velmor::menus::library
