// Reading the titles and the large icon of an SMDH block.
#include "velmor-fs/src/smdh.hpp"

#include <algorithm>
#include <string_view>

#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/cia.hpp"

namespace velmor::fs {
namespace {

constexpr std::size_t TITLES_AT = 0x0008;
constexpr std::size_t TITLE_ENTRY_SIZE = 0x200;
constexpr std::size_t LANGUAGES = 16;
constexpr std::size_t ENGLISH = 1;
constexpr std::size_t SHORT_TITLE_SIZE = 0x80;
constexpr std::size_t PUBLISHER_AT = 0x180;
constexpr std::size_t PUBLISHER_SIZE = 0x80;
// The icon's 48 * 48 two-byte pixels end at 0x24C0 + 0x1200 = 0x36C0, which is 14,016 bytes.
constexpr std::size_t LARGE_ICON_AT = 0x24C0;

// The pixel's place inside its 8x8 tile: x's bits to 0, 2, 4 and y's to 1, 3, 5.
constexpr std::size_t tile_morton(std::size_t x, std::size_t y) {
  std::size_t m = 0;
  // Three bits cover 0 to 7, so callers pass coordinates already reduced modulo 8. For x = 5, y =
  // 2: x gives 1 + 16, y gives 8, so the place is 25.
  for (std::size_t bit = 0; bit < 3; ++bit) {
    m |= ((x >> bit) & 1) << (2 * bit);
    m |= ((y >> bit) & 1) << (2 * bit + 1);
  }
  return m;
}

// The block must already have passed the size check, since the subspan is taken without another.
std::string short_title(base::Bytes block, std::size_t language) {
  return smdh_text(block.subspan(TITLES_AT + language * TITLE_ENTRY_SIZE, SHORT_TITLE_SIZE));
}

}  // namespace

std::string smdh_text(base::Bytes field) {
  std::vector<std::uint16_t> units;
  // Written as at + 2 so that an empty field cannot underflow; an odd last byte is ignored.
  for (std::size_t at = 0; at + 2 <= field.size(); at += 2) {
    const auto unit = base::load_le<std::uint16_t>(field.data() + at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string text = base::utf16_to_string(units);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return std::string(base::trim_whitespace(text));
}

std::optional<SmdhInfo> read_smdh_title(base::Bytes block) {
  // The length is tested first, so the four magic bytes are there to be read.
  if (block.size() < SMDH_SIZE ||
      std::string_view(reinterpret_cast<const char*>(block.data()), 4) != "SMDH") {
    return std::nullopt;
  }
  SmdhInfo info;
  std::optional<std::size_t> language;
  // The text is trimmed before this test, so a title of nothing but spaces counts as unset.
  if (!short_title(block, ENGLISH).empty()) {
    language = ENGLISH;
  } else {
    for (std::size_t i = 0; i < LANGUAGES && !language; ++i) {
      if (!short_title(block, i).empty()) language = i;
    }
  }
  // With no title in any language both strings stay empty, but the icon is still decoded.
  if (language) {
    const std::size_t entry = TITLES_AT + *language * TITLE_ENTRY_SIZE;
    info.title = short_title(block, *language);
    info.publisher = smdh_text(block.subspan(entry + PUBLISHER_AT, PUBLISHER_SIZE));
  }

  info.icon.resize(SMDH_ICON_SIDE * SMDH_ICON_SIDE * 4);
  for (std::size_t y = 0; y < SMDH_ICON_SIDE; ++y) {
    for (std::size_t x = 0; x < SMDH_ICON_SIDE; ++x) {
      const std::size_t tile = 6 * (y / 8) + x / 8;
      // Tiles run six to a row with 64 pixels each. Pixel (8, 0) is in tile 1, 128 bytes into the
      // icon; (0, 8) is in tile 6, 768 bytes in.
      const std::size_t at = LARGE_ICON_AT + 2 * (64 * tile + tile_morton(x % 8, y % 8));
      const std::uint32_t value = base::load_le<std::uint16_t>(block.data() + at);
      std::uint8_t* out = info.icon.data() + 4 * (y * SMDH_ICON_SIDE + x);
      // Multiply and shift stretches 5 or 6 bits to 0..255 without division: 31 gives 255, 16
      // gives 131, and a green of 32 gives 129. The largest product, 63 * 4,244,475, fits in 32
      // bits.
      out[0] = static_cast<std::uint8_t>(((value >> 11) * 2'156'535U) >> 18);
      out[1] = static_cast<std::uint8_t>((((value >> 5) & 0x3F) * 4'244'475U) >> 20);
      out[2] = static_cast<std::uint8_t>(((value & 0x1F) * 2'156'535U) >> 18);
      out[3] = 255;
    }
  }
  return info;
}

}  // namespace velmor::fs
