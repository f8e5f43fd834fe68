// Writing the .ico of a game's icon.
#include "velmor/src/icon_upscale/ico_file.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "velmor-base/src/files.hpp"
#include "velmor-fs/src/smdh.hpp"
#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor/src/library/library_entry.hpp"

namespace velmor::icon_upscale {
namespace {

// Turns the icon in a game's library entry into an .ico file with two pictures. The pixels are
// encoded as PNG twice, once as they are and once enlarged, then placed behind a header and two
// directory entries. The size check and both encodings come before the write, so a failure in any
// of them leaves the output path untouched.
constexpr std::uint32_t ICO_HEADER = 6;
constexpr std::uint32_t ICO_ENTRY = 16;
constexpr std::uint32_t SIDE = fs::SMDH_ICON_SIDE;
constexpr std::uint32_t LARGE_FACTOR = 4;

// Writes the lowest byte first whatever the host's byte order, and drops what does not fit: 0x123
// in 4 bytes is 23 01 00 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Sides take one byte each, which 192 still fits. The offset counts from the start of the file,
// not from the end of the entries.
void put_entry(std::vector<std::uint8_t>& out, std::uint8_t side, std::size_t size,
               std::size_t offset) {
  out.push_back(side);  // width
  out.push_back(side);  // height
  out.push_back(0);     // colour count
  out.push_back(0);     // reserved
  put_le(out, 0, 2);    // colour planes
  put_le(out, 32, 2);   // bits per pixel
  put_le(out, size, 4);
  put_le(out, offset, 4);
}

base::Result<std::vector<std::uint8_t>, std::string> png_of(const RgbaImage& image) {
  return gpu::pack::encode_png_rgba(
      image.width, image.height, [&image](std::uint32_t y, std::span<std::uint32_t> row) {
        for (std::uint32_t x = 0; x < row.size(); ++x) {
          const std::uint8_t* p = image.pixels.data() + image.at(x, y);
          // Red goes into the lowest byte and alpha into the highest: 1, 2, 3, 4 becomes
          // 0x04030201.
          row[x] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[3]} << 24);
        }
      });
}

}  // namespace

std::vector<std::uint8_t> ico_bytes(std::span<const std::uint8_t> png_48,
                                    std::span<const std::uint8_t> png_192) {
  std::vector<std::uint8_t> out;
  // The pictures start right after the header and both entries, at 6 + 2 * 16 = 38.
  const std::size_t first = ICO_HEADER + 2 * ICO_ENTRY;
  out.reserve(first + png_48.size() + png_192.size());
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // an icon
  put_le(out, 2, 2);  // two images
  put_entry(out, SIDE, png_48.size(), first);
  // This offset relies on the small picture being appended first, so the entries and the inserts
  // below must keep the same order.
  put_entry(out, SIDE * LARGE_FACTOR, png_192.size(), first + png_48.size());
  out.insert(out.end(), png_48.begin(), png_48.end());
  out.insert(out.end(), png_192.begin(), png_192.end());
  return out;
}

RgbaImage enlarge_nearest(const RgbaImage& image, std::uint32_t factor) {
  RgbaImage out = RgbaImage::blank(image.width * factor, image.height * factor);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Integer division picks the source pixel: with factor 4, output columns 4 to 7 all read
      // column 1.
      std::memcpy(out.pixels.data() + out.at(x, y),
                  image.pixels.data() + image.at(x / factor, y / factor), 4);
    }
  }
  return out;
}

base::Status<std::string> save_rom_icon(const std::filesystem::path& game,
                                        const std::filesystem::path& output) {
  const app::seams::LibraryEntry entry = library::read_library_entry(game, std::nullopt);
  if (!entry.icon) return std::unexpected(fmt::format("{} has no icon", game.string()));
  // The copy below takes exactly 48 * 48 * 4 = 9216 bytes through iterators, so a shorter icon has
  // to be refused here. Bytes beyond that are ignored.
  if (entry.icon->size() < std::size_t{SIDE} * SIDE * 4) {
    return std::unexpected(std::string("not an icon's size"));
  }
  const RgbaImage small{SIDE, SIDE, {entry.icon->begin(), entry.icon->begin() + SIDE * SIDE * 4}};
  auto png_48 = png_of(small);
  if (!png_48) return std::unexpected(std::move(png_48.error()));
  auto png_192 = png_of(enlarge_nearest(small, LARGE_FACTOR));
  if (!png_192) return std::unexpected(std::move(png_192.error()));
  const std::vector<std::uint8_t> ico = ico_bytes(*png_48, *png_192);
  if (auto written = base::write_file_replacing(output, ico); !written) {
    return std::unexpected(
        fmt::format("could not write {}, {}", output.string(), written.error().message()));
  }
  return {};
}

}  // namespace velmor::icon_upscale
