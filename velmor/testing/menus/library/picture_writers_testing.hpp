// Bitmaps and icon files the library picture's tests write, byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace velmor::menus::library::testing {

using Bytes = std::vector<std::uint8_t>;
// The straight RGBA colour of a pixel, rows from the top.
using PixelAt = std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)>;

// Builds BMP and ICO files in memory for tests by appending little-endian fields to a byte vector.
// The two put helpers carry the integer fields, and dib turns a pixel callback into a header and
// rows. bmp_file puts a file header before that result, while ico_file takes parts whose data is
// already encoded and lays a directory before them. Nothing is checked against the data, so a test
// can write a directory entry that disagrees with its picture.
inline void put_u16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// An info header, then the rows bottom first; `icon`: the height doubled and an AND mask after
// the rows, set where the pixel's alpha is 0. `rows` false leaves the rows out.
inline Bytes dib(std::int32_t width, std::int32_t height, std::uint16_t bits, const PixelAt& pixel,
                 bool icon = false, bool rows = true) {
  Bytes out;
  put_u32(out, 40);
  put_u32(out, static_cast<std::uint32_t>(width));
  put_u32(out, static_cast<std::uint32_t>(icon ? height * 2 : height));
  put_u16(out, 1);
  put_u16(out, bits);
  // The fields so far take 16 bytes; these six zeros add 24 and complete the 40 declared above.
  // The first of them is the compression field, where 0 means plain rows.
  for (int i = 0; i < 6; ++i) put_u32(out, 0);
  if (!rows) return out;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, so (72 + 31) / 32 * 4
  // gives 12 bytes, 9 of colour and 3 of padding.
  const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = h - 1 - row;
    const std::size_t start = out.size();
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto c = pixel(x, y);
      // Stored as blue, green, red; the alpha byte follows at 32 bits alone.
      out.insert(out.end(), {c[2], c[1], c[0]});
      if (bits == 32) out.push_back(c[3]);
    }
    out.resize(start + stride, 0);
  }
  if (icon) {
    const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::uint32_t y = h - 1 - row;
      Bytes line(mask_stride, 0);
      for (std::uint32_t x = 0; x < w; ++x) {
        // The leftmost pixel is the highest bit: x = 9 sets 0x80 >> 1 = 0x40 in byte 1.
        if (pixel(x, y)[3] == 0)
          line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | 0x80 >> x % 8);
      }
      out.insert(out.end(), line.begin(), line.end());
    }
  }
  return out;
}

inline Bytes bmp_file(std::int32_t width, std::int32_t height, std::uint16_t bits,
                      const PixelAt& pixel, bool rows = true) {
  const Bytes info = dib(width, height, bits, pixel, false, rows);
  Bytes out{'B', 'M'};
  put_u32(out, static_cast<std::uint32_t>(14 + info.size()));
  put_u32(out, 0);
  // Where the rows start, after both headers; written the same when the rows are left out.
  put_u32(out, 14 + 40);
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

struct IconPart {
  std::uint32_t width = 0;  // as the directory says it, 256 written as 0
  std::uint32_t height = 0;
  std::uint16_t bits = 32;
  Bytes data;
};

inline Bytes ico_file(const std::vector<IconPart>& parts) {
  Bytes out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, static_cast<std::uint32_t>(parts.size()));
  // Data begins after the 6-byte header and 16 bytes per entry. With two parts the first lies at
  // 38, and if it holds 100 bytes the second lies at 138.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * parts.size());
  for (const IconPart& part : parts) {
    out.push_back(static_cast<std::uint8_t>(part.width >= 256 ? 0 : part.width));
    out.push_back(static_cast<std::uint8_t>(part.height >= 256 ? 0 : part.height));
    out.push_back(0);
    out.push_back(0);
    put_u16(out, 1);
    put_u16(out, part.bits);
    put_u32(out, static_cast<std::uint32_t>(part.data.size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(part.data.size());
  }
  for (const IconPart& part : parts) out.insert(out.end(), part.data.begin(), part.data.end());
  return out;
}

}  // namespace velmor::menus::library::testing
