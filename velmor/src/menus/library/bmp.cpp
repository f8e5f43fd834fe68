// The bitmap header is checked against the bytes there are before any row is read: sides, bit
// depth, compression and the rows' extent.
#include "velmor/src/menus/library/bmp.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <limits>

namespace velmor::menus::library {
namespace {

using gpu::pack::RgbaPicture;

// Reads uncompressed 24- and 32-bit bitmaps into straight RGBA rows from the top. `read_bmp` and
// `read_icon_dib` share two steps: `dib_layout` checks the header and fills a `DibLayout`, and
// `read_rows` trusts that layout and checks only that the rows fit the bytes. They differ in where
// the colours start and in where alpha comes from: a file takes it from the pixels, an icon may
// fall back on its mask. Errors go back as text for the caller to put into a message.
constexpr std::uint32_t BI_RGB = 0;
// Accepted with 32-bit pixels only; with 24-bit ones it is refused as compressed.
constexpr std::uint32_t BI_BITFIELDS = 3;
// Both the shortest header accepted and the place where the colour masks begin.
constexpr std::size_t INFO_HEADER_SIZE = 40;

// Neither reader checks its range, so the caller must have made sure that the bytes at `at` exist.
std::uint16_t bmp_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t bmp_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// One channel of a bit-field pixel scaled to 8 bits; an empty mask reads as 255 for alpha.
std::uint8_t field_value(std::uint32_t pixel, std::uint32_t mask, std::uint8_t empty) {
  if (mask == 0) return empty;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  // Shifting a 32-bit value by 32 is undefined, so a full mask gets its maximum directly.
  const std::uint32_t top = (bits >= 32 ? 0xFFFFFFFFU : (1U << bits) - 1);
  // Adding half of `top` rounds to the nearest. For a 5-bit field of 16, `top` is 31 and (4080 +
  // 15) / 31 gives 132. The product is taken in 64 bits because a wide field times 255 overflows
  // 32.
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + top / 2) / top);
}

// What `read_rows` needs to know, filled by `dib_layout` after its checks. The masks count only
// when `bit_fields` is set, and a mask left at zero means the channel is absent.
struct DibLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the picture, the mask's half left out
  bool top_down = false;
  std::uint16_t bits = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha of a 32-bit pixel
  bool bit_fields = false;
  std::size_t header_end = 0;  // where the colours follow without an offset
};

// With `icon` set, the header's height covers the colours and the mask below them, so half of it
// is the picture: 8 x 8 in the header is an 8 x 4 picture. A negative height, which means rows
// from the top, is taken from files only.
base::Result<DibLayout, std::string> dib_layout(std::span<const std::uint8_t> dib, bool icon) {
  if (dib.size() < INFO_HEADER_SIZE) return std::unexpected(std::string("it is cut short"));
  const std::uint32_t header_size = bmp_u32(dib, 0);
  if (header_size < INFO_HEADER_SIZE || header_size > dib.size()) {
    return std::unexpected(std::string("its BMP header is damaged"));
  }
  const auto width = static_cast<std::int32_t>(bmp_u32(dib, 4));
  auto height = static_cast<std::int32_t>(bmp_u32(dib, 8));
  DibLayout layout;
  layout.bits = bmp_u16(dib, 14);
  const std::uint32_t compression = bmp_u32(dib, 16);
  // The smallest 32-bit value is refused here because the negation further down would overflow on
  // it.
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected(std::string("its BMP header is damaged"));
  }
  layout.top_down = height < 0 && !icon;
  if (height < 0) {
    if (icon) return std::unexpected(std::string("its BMP header is damaged"));
    height = -height;
  }
  std::uint32_t rows = static_cast<std::uint32_t>(height);
  if (icon) rows /= 2;
  if (rows == 0) return std::unexpected(std::string("its BMP header is damaged"));
  // The sides are limited before any size is computed from them or any memory is asked for.
  if (static_cast<std::uint32_t>(width) > BITMAP_SIDE_MAX || rows > BITMAP_SIDE_MAX) {
    return std::unexpected(std::string("the picture is too large"));
  }
  layout.width = static_cast<std::uint32_t>(width);
  layout.height = rows;
  if (layout.bits != 24 && layout.bits != 32) {
    return std::unexpected(fmt::format("its BMP is {}-bit, not 24- or 32-bit", layout.bits));
  }
  layout.header_end = header_size;
  if (compression == BI_BITFIELDS && layout.bits == 32) {
    layout.bit_fields = true;
    // The masks follow a plain info header, or are part of a longer one.
    const std::size_t at = INFO_HEADER_SIZE;
    // 56 bytes are the 40 of the plain header and four masks of 4 bytes. A shorter header gives
    // three masks, so the alpha mask stays zero and the pixels read as opaque.
    const bool in_header = header_size >= 56;
    const std::size_t count = in_header ? 4 : 3;
    if (at + count * 4 > dib.size()) return std::unexpected(std::string("it is cut short"));
    for (std::size_t i = 0; i < count; ++i) layout.masks.at(i) = bmp_u32(dib, at + i * 4);
    // Three masks of 4 bytes follow the 40, so the colours cannot start before byte 52.
    if (!in_header) layout.header_end = at + 12;
  } else if (compression != BI_RGB) {
    return std::unexpected(fmt::format("its BMP is compressed ({})", compression));
  }
  return layout;
}

// The colour rows from `pixels` into RGBA; `alpha`: the fourth byte of a 32-bit BI_RGB pixel is
// taken as alpha. Rows are checked to lie within `pixels`.
base::Result<RgbaPicture, std::string> read_rows(const DibLayout& layout,
                                                 std::span<const std::uint8_t> pixels, bool alpha) {
  // Each row is padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, so 9 bytes
  // become 12.
  const std::size_t stride = (std::size_t{layout.width} * layout.bits + 31) / 32 * 4;
  // Checked before the output is sized, so a header that promises more rows than there are bytes
  // costs no memory. The pointer steps below rely on it.
  if (stride * layout.height > pixels.size()) {
    return std::unexpected(std::string("it is cut short"));
  }
  RgbaPicture picture{.width = layout.width, .height = layout.height, .pixels = {}};
  picture.pixels.resize(std::size_t{layout.width} * layout.height * 4);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    // Rows are stored from the bottom unless `top_down` is set: of 4 rows, the output's row 0 is
    // row 3 in the file.
    const std::uint32_t file_row = layout.top_down ? y : layout.height - 1 - y;
    const std::uint8_t* in = pixels.data() + file_row * stride;
    std::uint8_t* out = picture.pixels.data() + std::size_t{y} * layout.width * 4;
    for (std::uint32_t x = 0; x < layout.width; ++x, out += 4) {
      if (layout.bits == 24) {
        const std::uint8_t* p = in + std::size_t{x} * 3;
        // The bytes are stored as blue, green, red, so the first and the third change places.
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      } else if (layout.bit_fields) {
        const std::uint32_t v =
            bmp_u32(pixels, static_cast<std::size_t>(in - pixels.data()) + x * 4);
        out[0] = field_value(v, layout.masks[0], 0);
        out[1] = field_value(v, layout.masks[1], 0);
        out[2] = field_value(v, layout.masks[2], 0);
        out[3] = field_value(v, layout.masks[3], 255);
      } else {
        const std::uint8_t* p = in + std::size_t{x} * 4;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = alpha ? p[3] : 255;
      }
    }
  }
  return picture;
}

// A 32-bit picture whose alpha is zero everywhere carries none: it is opaque.
void opaque_when_alpha_unused(RgbaPicture& picture) {
  // One alpha that is not zero is enough to keep them all; only a picture with none is made
  // opaque, as it would otherwise not be seen.
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) {
    if (picture.pixels[i] != 0) return;
  }
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
}

}  // namespace

base::Result<RgbaPicture, std::string> read_bmp(std::span<const std::uint8_t> file) {
  constexpr std::size_t FILE_HEADER_SIZE = 14;
  if (file.size() < FILE_HEADER_SIZE || file[0] != 'B' || file[1] != 'M') {
    return std::unexpected(std::string("its BMP header is damaged"));
  }
  const std::span<const std::uint8_t> dib = file.subspan(FILE_HEADER_SIZE);
  auto layout = dib_layout(dib, false);
  if (!layout) return std::unexpected(layout.error());
  const std::uint32_t offset = bmp_u32(file, 10);
  // The offset counts from the start of the file, so it may not point into the headers. An offset
  // equal to the file's size passes and is then told as cut short by `read_rows`.
  if (offset < FILE_HEADER_SIZE + layout->header_end || offset > file.size()) {
    return std::unexpected(std::string("its BMP header is damaged"));
  }
  // Bit-field pixels have their alpha settled by their own mask, so they are left out of the guess
  // below.
  const bool alpha = layout->bits == 32 && !layout->bit_fields;
  auto picture = read_rows(*layout, file.subspan(offset), alpha);
  if (picture && alpha) opaque_when_alpha_unused(*picture);
  return picture;
}

// An icon's bitmap has no file header and so no offset: the colours follow the header or the masks
// at once, and the AND mask follows the colours.
base::Result<RgbaPicture, std::string> read_icon_dib(std::span<const std::uint8_t> dib) {
  auto layout = dib_layout(dib, true);
  if (!layout) return std::unexpected(layout.error());
  const std::span<const std::uint8_t> colours = dib.subspan(layout->header_end);
  auto picture = read_rows(*layout, colours, layout->bits == 32);
  if (!picture) return picture;
  const std::size_t stride = (std::size_t{layout->width} * layout->bits + 31) / 32 * 4;
  // The mask has one bit per pixel, padded like the colour rows: 8 pixels take 4 bytes and 33 take
  // 8.
  const std::size_t mask_stride = (std::size_t{layout->width} + 31) / 32 * 4;
  // This cannot start past the end, because `read_rows` has succeeded on the same stride and
  // height.
  const std::span<const std::uint8_t> mask = colours.subspan(stride * layout->height);
  const bool has_alpha = [&] {
    if (layout->bits != 32) return false;
    for (std::size_t i = 3; i < picture->pixels.size(); i += 4) {
      if (picture->pixels[i] != 0) return true;
    }
    return false;
  }();
  if (has_alpha) return picture;
  // No alpha of its own: the AND mask's set bits are transparent; a missing mask is opaque.
  const bool masked = mask_stride * layout->height <= mask.size();
  for (std::uint32_t y = 0; y < layout->height; ++y) {
    // The mask's rows run from the bottom too, so they are turned over to match the picture.
    const std::size_t row = std::size_t{layout->height - 1 - y} * mask_stride;
    for (std::uint32_t x = 0; x < layout->width; ++x) {
      // The highest bit is the leftmost pixel: x = 10 is in byte 1, shifted down by 5. `masked` is
      // asked first, so a mask that is too short is not read.
      const bool clear = masked && ((mask[row + x / 8] >> (7 - x % 8)) & 1) != 0;
      picture->pixels[(std::size_t{y} * layout->width + x) * 4 + 3] = clear ? 0 : 255;
    }
  }
  return picture;
}

}  // namespace velmor::menus::library
