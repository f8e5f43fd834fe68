// Fixed offsets and sizes of the font image, shared by its layout, its relocation and tests.
#pragma once

#include <cstdint>

namespace velmor::core::services::shared_font {

inline constexpr std::uint32_t FONT_HEADER = 0x80;  // after the block header
inline constexpr std::uint32_t FINF_OFFSET = 0x94;
inline constexpr std::uint32_t TGLP_OFFSET = 0xB4;
inline constexpr std::uint32_t SHEETS_OFFSET = 0x100;
inline constexpr std::uint32_t SHEET_BYTES = 0x8000;  // 256 x 256 pixels of 4 bits
inline constexpr std::uint32_t SHEET_SIDE = 256;
inline constexpr std::uint32_t SHEET_FORMAT = 11;  // 4-bit alpha
inline constexpr std::uint32_t GLYPHS_PER_SHEET = 100;
inline constexpr std::uint32_t CELLS_PER_ROW = 10;
inline constexpr std::uint32_t CELL_PITCH = 25;
// Larger stand-ins are still made, with a warning: titles may not map more. A dump of the
// console's font is never larger.
inline constexpr std::uint32_t MAPPABLE_FONT_BYTES = 0x332000;

// "CFNU", "FINF", ... read as little-endian words.
[[nodiscard]] constexpr std::uint32_t magic(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// The byte of a sheet holding pixel (x, y), and whether it is the high nibble: 8 x 8 tiles in
// rows of 32, Z order inside a tile.
struct SheetNibble {
  std::uint32_t byte = 0;
  bool high = false;
};
[[nodiscard]] constexpr SheetNibble sheet_nibble(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t tile = (y / 8) * (SHEET_SIDE / 8) + x / 8;
  const std::uint32_t z =
      (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2 | (x & 4) << 2 | (y & 4) << 3;
  const std::uint32_t pixel = 64 * tile + z;
  return {pixel / 2, (pixel & 1) != 0};
}

}  // namespace velmor::core::services::shared_font
