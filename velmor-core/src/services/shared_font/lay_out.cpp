// SharedFont::lay_out: the guest image of a font at a base address.
#include <algorithm>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/shared_font/character_maps.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-gpu/src/pack/font_sheets.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"

namespace velmor::core::services::shared_font {
namespace {

log::Logger& layout_log() {
  static log::Logger& logger = log::logger("velmor_core::services::shared_font");
  return logger;
}

// Writes little-endian values at offsets from the image's start, with no bounds check, so the
// vector must have its final size before the first write and must outlive the writer.
class FontImageWriter {
 public:
  explicit FontImageWriter(std::vector<std::uint8_t>& image) : image_(image) {}
  void u8(std::uint32_t at, std::uint8_t v) { image_[at] = v; }
  void u16(std::uint32_t at, std::uint16_t v) { base::store_le(image_.data() + at, v); }
  void u32(std::uint32_t at, std::uint32_t v) { base::store_le(image_.data() + at, v); }

 private:
  std::vector<std::uint8_t>& image_;
};

// Draws into a sheet that must start zeroed, since pixels are ORed in. `cell` counts within the
// sheet, left to right and then down.
void draw_sheet_glyph(std::span<std::uint8_t> sheet, std::uint32_t cell,
                      const SharedFontGlyph& glyph) {
  // The added 1 leaves a blank line left of and above the glyph: with a pitch of 25, cell 1 starts
  // at x = 26.
  const std::uint32_t x0 = CELL_PITCH * (cell % CELLS_PER_ROW) + 1;
  const std::uint32_t y0 = CELL_PITCH * (cell / CELLS_PER_ROW) + 1;
  for (std::uint32_t y = 0; y < GLYPH_CELL; ++y) {
    for (std::uint32_t x = 0; x < GLYPH_CELL; ++x) {
      // Higher bits would spill into the neighbouring pixel's nibble, so 0x1A is drawn as 0xA.
      const std::uint8_t value = glyph.bitmap[y * GLYPH_CELL + x] & 0x0F;
      if (value == 0) continue;
      const SheetNibble at = sheet_nibble(x0 + x, y0 + y);
      sheet[at.byte] |= at.high ? static_cast<std::uint8_t>(value << 4) : value;
    }
  }
}

// Jobs are keyed by a hash of the sheet's pixel bytes, so the glyphs must be drawn before this
// runs. A sheet that yields no hash is skipped and the next ones still get theirs.
void register_sheet_jobs(std::span<const std::uint8_t> sheets, const SharedFont& font) {
  std::vector<std::uint8_t> scratch;
  const std::size_t count = sheets.size() / SHEET_BYTES;
  for (std::size_t k = 0; k < count; ++k) {
    const auto sheet = sheets.subspan(k * SHEET_BYTES, SHEET_BYTES);
    const auto hash = gpu::pack::texture_hash(gpu::pack::HashKind::Bytes, sheet, SHEET_FORMAT,
                                              SHEET_SIDE, SHEET_SIDE, scratch);
    if (!hash) continue;
    std::vector<FontSheetEntry> entries;
    const std::size_t first = k * GLYPHS_PER_SHEET;
    // The last sheet may be part full: with 150 glyphs, sheet 1 takes glyphs 100 to 149 as cells 0
    // to 49.
    const std::size_t last = std::min(font.glyphs.size(), first + GLYPHS_PER_SHEET);
    for (std::size_t i = first; i < last; ++i) {
      const SharedFontGlyph& glyph = font.glyphs[i];
      // The inner cast stops sign extension: a left of -2 is stored as 0x00FE, not 0xFFFE.
      entries.push_back({static_cast<std::uint16_t>(i - first), glyph.code,
                         static_cast<std::uint16_t>(static_cast<std::uint8_t>(glyph.left))});
    }
    gpu::pack::register_font_sheet_replacement(
        *hash, std::make_shared<FontSheetJob>(std::move(entries), font.sheet_renderer));
  }
}

}  // namespace

// A glyph's index is its position in `glyphs`, and the sheets, widths and maps must agree on it.
// `base` enters the image through its pointer fields alone.
std::vector<std::uint8_t> SharedFont::lay_out(std::uint32_t base) const {
  const auto glyph_count = static_cast<std::uint32_t>(glyphs.size());
  // Rounds up, so 101 glyphs take 2 sheets. An empty font still gets one blank sheet.
  const std::uint32_t sheet_count =
      std::max<std::uint32_t>(1, (glyph_count + GLYPHS_PER_SHEET - 1) / GLYPHS_PER_SHEET);
  const std::uint32_t sheets_size = SHEET_BYTES * sheet_count;
  const std::uint32_t width_offset = SHEETS_OFFSET + sheets_size;
  // A 16-byte header, then 3 bytes per glyph padded to a multiple of 4: 95 glyphs need 285 bytes,
  // padded to 288, for 304 in all.
  const std::uint32_t width_size = 16 + (3 * glyph_count + 3) / 4 * 4;
  const std::vector<CharacterMap> maps = build_character_maps(glyphs);
  const std::uint32_t first_map = width_offset + width_size;
  std::uint32_t size = first_map;
  for (const CharacterMap& map : maps) size += map.section_size();
  // The size is reported but not enforced: the image is still laid out in full.
  if (size > MAPPABLE_FONT_BYTES) {
    layout_log().warn("the shared font's stand-in takes 0x{:X} bytes, more than a title may map",
                      size);
  }

  // Zero filling matters: draw_sheet_glyph ORs into the sheets, and padding is never written.
  std::vector<std::uint8_t> image(size);
  FontImageWriter w(image);
  w.u32(0x00, 2);
  w.u32(0x04, 1);
  w.u32(0x08, size - FONT_HEADER);

  w.u32(0x80, magic("CFNU"));
  w.u16(0x84, 0xFEFF);
  // The header's size; relocate_shared_font adds it to 0x80 to reach the first section at 0x94.
  w.u16(0x86, 0x14);
  w.u32(0x88, 0x03000000);
  w.u32(0x8C, size - FONT_HEADER);
  // The three sections besides the maps are FINF, TGLP and CWDH.
  w.u32(0x90, static_cast<std::uint32_t>(maps.size()) + 3);

  // This is a glyph index, not a code: in a font that starts at U+0020, "?" is glyph 31. Without a
  // "?" glyph 0 stands in.
  std::uint16_t alternate = 0;
  if (const auto it = std::ranges::find(glyphs, std::uint16_t{'?'}, &SharedFontGlyph::code);
      it != glyphs.end()) {
    alternate = static_cast<std::uint16_t>(it - glyphs.begin());
  }
  w.u32(0x94, magic("FINF"));
  w.u32(0x98, 0x20);
  w.u8(0x9C, 1);
  w.u8(0x9D, 25);
  w.u16(0x9E, alternate);
  w.u8(0xA0, 0);
  w.u8(0xA1, 24);
  w.u8(0xA2, default_width);
  w.u8(0xA3, 1);
  // Section pointers lead 8 bytes past the section's start, beyond its magic and size.
  // relocate_shared_font relies on that 8 to tell how far the image has moved.
  w.u32(0xA4, base + TGLP_OFFSET + 8);
  w.u32(0xA8, base + width_offset + 8);
  w.u32(0xAC, base + first_map + 8);
  w.u8(0xB0, 24);
  w.u8(0xB1, 24);
  w.u8(0xB2, baseline);

  std::uint8_t widest = 24;
  for (const SharedFontGlyph& glyph : glyphs) widest = std::max(widest, glyph.character_width);
  w.u32(0xB4, magic("TGLP"));
  // 0xB4 + 0x4C is 0x100, where the sheets begin, so this section ends exactly at the width
  // section.
  w.u32(0xB8, sheets_size + 0x4C);
  w.u8(0xBC, 24);
  w.u8(0xBD, 24);
  w.u8(0xBE, baseline);
  w.u8(0xBF, widest);
  w.u32(0xC0, SHEET_BYTES);
  w.u16(0xC4, static_cast<std::uint16_t>(sheet_count));
  w.u16(0xC6, SHEET_FORMAT);
  w.u16(0xC8, CELLS_PER_ROW);
  w.u16(0xCA, CELLS_PER_ROW);
  w.u16(0xCC, SHEET_SIDE);
  w.u16(0xCE, SHEET_SIDE);
  w.u32(0xD0, base + SHEETS_OFFSET);

  const std::span<std::uint8_t> sheets(image.data() + SHEETS_OFFSET, sheets_size);
  for (std::uint32_t i = 0; i < glyph_count; ++i) {
    draw_sheet_glyph(sheets.subspan((i / GLYPHS_PER_SHEET) * SHEET_BYTES, SHEET_BYTES),
                     i % GLYPHS_PER_SHEET, glyphs[i]);
  }
  // Must follow the drawing loop, because the sheets' finished bytes are what gets hashed.
  if (base != 0 && sheet_renderer) register_sheet_jobs(sheets, *this);

  w.u32(width_offset, magic("CWDH"));
  w.u32(width_offset + 4, width_size);
  w.u16(width_offset + 8, 0);
  // The last index is inclusive; the empty case is split off so that 0 - 1 does not wrap to
  // 0xFFFF.
  w.u16(width_offset + 10, static_cast<std::uint16_t>(glyph_count == 0 ? 0 : glyph_count - 1));
  w.u32(width_offset + 12, 0);
  for (std::uint32_t i = 0; i < glyph_count; ++i) {
    const std::uint32_t at = width_offset + 16 + 3 * i;
    w.u8(at, static_cast<std::uint8_t>(glyphs[i].left));
    w.u8(at + 1, glyphs[i].glyph_width);
    w.u8(at + 2, glyphs[i].character_width);
  }

  std::uint32_t at = first_map;
  for (std::size_t m = 0; m < maps.size(); ++m) {
    const CharacterMap& map = maps[m];
    const std::uint32_t next = at + map.section_size();
    w.u32(at, magic("CMAP"));
    w.u32(at + 4, map.section_size());
    w.u16(at + 8, map.first_code);
    w.u16(at + 10, map.last_code);
    w.u16(at + 12, map.method);
    // The link leads 8 bytes into the next map section, and zero ends the chain.
    w.u32(at + 16, m + 1 < maps.size() ? base + next + 8 : 0);
    // A direct map needs just its first glyph, as codes and glyphs rise together: if 0x100 is
    // glyph 1, 0x105 is glyph 6. Other maps list code and glyph pairs of 4 bytes.
    if (map.method == CMAP_DIRECT) {
      w.u16(at + 20, map.first_glyph);
    } else {
      w.u16(at + 20, static_cast<std::uint16_t>(map.pairs.size()));
      for (std::size_t p = 0; p < map.pairs.size(); ++p) {
        const auto pair_at = static_cast<std::uint32_t>(at + 22 + 4 * p);
        w.u16(pair_at, map.pairs[p].first);
        w.u16(pair_at + 2, map.pairs[p].second);
      }
    }
    at = next;
  }
  return image;
}

}  // namespace velmor::core::services::shared_font
