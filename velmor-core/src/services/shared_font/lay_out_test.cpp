// The font image's layout: header fields, sheets, width and character-map sections, the size
// warning and the registration of the high-resolution sheet jobs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/services/shared_font/shared_font_test_support.hpp"
#include "velmor-gpu/src/pack/font_sheets.hpp"

namespace velmor::core::services::shared_font {
namespace {

using testing::code_range;
using testing::font_of;
using testing::u16_at;
using testing::u32_at;

// What a case expects of one map section. The section's size follows from it: 24 bytes for method
// 0, otherwise 24 plus 4 for each pair in `count`.
struct FontMapSection {
  std::uint16_t method;
  std::uint16_t first_code;
  std::uint16_t last_code;
  std::uint16_t count;  // direct: the first glyph; scan: the pairs
};

// Appends `b` to a copy of `a` without sorting, so callers must join the parts in ascending order
// to meet SharedFont's rule for its glyphs.
std::vector<std::uint16_t> joined_codes(std::vector<std::uint16_t> a,
                                        const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Works out sizes and offsets again from literal numbers instead of the layout constants, so a
// changed constant fails here. The walk goes from the header to the last map section.
TEST(SharedFontLayout, SectionsOfTheCases) {
  // A non-zero base tells a guest pointer apart from a plain image offset.
  constexpr std::uint32_t BASE = 0x18000000;
  struct Case {
    const char* name;
    SharedFont font;
    std::uint16_t alternate;
    std::vector<FontMapSection> maps;
  };
  // The cases pin the shortest direct run at 16 codes: 15 still go to the scan map. Direct maps
  // come first and the scan map last, even when its codes are lower. In the last case the runs
  // hold 16, 3 and 20 glyphs, so 0x3000 is glyph 19 and 0xFFF0 is glyph 39. An empty font still
  // has one scan map, with no pairs.
  const std::vector<Case> cases = {
      {"built-in", builtin_bitmap_font(), 31, {{0, 0x20, 0x7E, 0}}},
      {"empty", SharedFont{}, 0, {{2, 0, 0, 0}}},
      {"run of 15", font_of(code_range(0x100, 15)), 0, {{2, 0x100, 0x10E, 15}}},
      // "?" is glyph 0, so the alternate character is 0 and the run starts at glyph 1.
      {"run of 16 between single codes",
       font_of(joined_codes({0x3F}, joined_codes(code_range(0x100, 16), {0x200}))),
       0,
       {{0, 0x100, 0x10F, 1}, {2, 0x3F, 0x200, 2}}},
      {"runs of 16 and 20 around a short one, and a run up to U+FFFF",
       font_of(joined_codes(joined_codes(code_range(0x41, 16), code_range(0x60, 3)),
                            joined_codes(code_range(0x3000, 20), code_range(0xFFF0, 16)))),
       0,
       {{0, 0x41, 0x50, 0}, {0, 0x3000, 0x3013, 19}, {0, 0xFFF0, 0xFFFF, 39}, {2, 0x60, 0x62, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> image = c.font.lay_out(BASE);
    const auto n = static_cast<std::uint32_t>(c.font.glyphs.size());
    // 100 glyphs fill a sheet, and the empty font keeps one.
    const std::uint32_t sheets = std::max<std::uint32_t>(1, (n + 99) / 100);
    const std::uint32_t width_at = 0x100 + 0x8000 * sheets;
    // For 15 glyphs, 45 bytes are padded to 48, which makes 64 with the header.
    const std::uint32_t width_size = 16 + (3 * n + 3) / 4 * 4;
    std::uint32_t size = width_at + width_size;
    for (const FontMapSection& m : c.maps) size += m.method == 0 ? 24 : 24 + 4 * m.count;
    // Stops the test on a mismatch, since the reads below use offsets derived from this size.
    ASSERT_EQ(image.size(), size);

    EXPECT_EQ(u32_at(image, 0x00), 2u);
    EXPECT_EQ(u32_at(image, 0x04), 1u);
    EXPECT_EQ(u32_at(image, 0x08), size - 0x80);
    EXPECT_EQ(std::string(image.begin() + 0x80, image.begin() + 0x84), "CFNU");
    EXPECT_EQ(u16_at(image, 0x84), 0xFEFF);
    EXPECT_EQ(u16_at(image, 0x86), 0x14);
    EXPECT_EQ(u32_at(image, 0x88), 0x03000000u);
    EXPECT_EQ(u32_at(image, 0x8C), size - 0x80);
    EXPECT_EQ(u32_at(image, 0x90), c.maps.size() + 3);

    EXPECT_EQ(std::string(image.begin() + 0x94, image.begin() + 0x98), "FINF");
    EXPECT_EQ(u32_at(image, 0x98), 0x20u);
    EXPECT_EQ(image[0x9C], 1);
    EXPECT_EQ(image[0x9D], 25);
    EXPECT_EQ(u16_at(image, 0x9E), c.alternate);
    EXPECT_EQ(image[0xA1], 24);
    EXPECT_EQ(image[0xA2], c.font.default_width);
    EXPECT_EQ(image[0xA3], 1);
    // 0xB4, where TGLP starts, plus the 8 bytes of its magic and size.
    EXPECT_EQ(u32_at(image, 0xA4), BASE + 0xBC);
    EXPECT_EQ(u32_at(image, 0xA8), BASE + width_at + 8);
    EXPECT_EQ(u32_at(image, 0xAC), BASE + width_at + width_size + 8);
    EXPECT_EQ(image[0xB2], c.font.baseline);

    EXPECT_EQ(std::string(image.begin() + 0xB4, image.begin() + 0xB8), "TGLP");
    EXPECT_EQ(u32_at(image, 0xB8), 0x8000 * sheets + 0x4C);
    EXPECT_EQ(image[0xBE], c.font.baseline);
    EXPECT_EQ(image[0xBF], 24);
    EXPECT_EQ(u32_at(image, 0xC0), 0x8000u);
    EXPECT_EQ(u16_at(image, 0xC4), sheets);
    EXPECT_EQ(u16_at(image, 0xC6), 11);
    EXPECT_EQ(u16_at(image, 0xCC), 256);
    EXPECT_EQ(u32_at(image, 0xD0), BASE + 0x100);

    EXPECT_EQ(std::string(image.begin() + width_at, image.begin() + width_at + 4), "CWDH");
    EXPECT_EQ(u32_at(image, width_at + 4), width_size);
    EXPECT_EQ(u16_at(image, width_at + 10), n == 0 ? 0 : n - 1);
    EXPECT_EQ(u32_at(image, width_at + 12), 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
      const SharedFontGlyph& g = c.font.glyphs[i];
      // Read back as signed, so that a stored 0xFE compares equal to a left of -2.
      EXPECT_EQ(static_cast<std::int8_t>(image[width_at + 16 + 3 * i]), g.left);
      EXPECT_EQ(image[width_at + 17 + 3 * i], g.glyph_width);
      EXPECT_EQ(image[width_at + 18 + 3 * i], g.character_width);
    }

    std::uint32_t at = width_at + width_size;
    for (std::size_t k = 0; k < c.maps.size(); ++k) {
      const FontMapSection& m = c.maps[k];
      SCOPED_TRACE(k);
      const std::uint32_t section_size = m.method == 0 ? 24 : 24 + 4 * m.count;
      EXPECT_EQ(std::string(image.begin() + at, image.begin() + at + 4), "CMAP");
      EXPECT_EQ(u32_at(image, at + 4), section_size);
      EXPECT_EQ(u16_at(image, at + 8), m.first_code);
      EXPECT_EQ(u16_at(image, at + 10), m.last_code);
      EXPECT_EQ(u16_at(image, at + 12), m.method);
      // The expected link is the next section's start plus 8, while the last section must hold
      // zero to end the chain.
      EXPECT_EQ(u32_at(image, at + 16), k + 1 < c.maps.size() ? BASE + at + section_size + 8 : 0u);
      // One check covers both meanings of the field: the first glyph of a direct map and the
      // number of pairs of a scan map.
      EXPECT_EQ(u16_at(image, at + 20), m.count);
      if (m.method == 2) {
        // The pairs are the scanned glyphs in code order, each with its own index.
        for (std::uint32_t p = 0; p < m.count; ++p) {
          const std::uint16_t index = u16_at(image, at + 24 + 4 * p);
          // Guards the lookup in `glyphs` on the next line against a bad index.
          ASSERT_LT(index, n);
          EXPECT_EQ(u16_at(image, at + 22 + 4 * p), c.font.glyphs[index].code);
        }
      }
      at += section_size;
    }
    // The map sections must end exactly where the image does, with no bytes left over.
    EXPECT_EQ(at, size);
  }
}

TEST(SharedFontLayout, GlyphsGoToTheirCellsInTiledOrder) {
  // 102 glyphs spill onto a second sheet, which puts glyph 101 in its second cell.
  SharedFont font = font_of(code_range(0x4E00, 102));
  // With blank bitmaps, the two pixels set below are the only ones the sheets may show.
  for (SharedFontGlyph& g : font.glyphs) g.bitmap.fill(0);
  // Glyph 101: sheet 1, cell 1, so its pixel (2, 3) is sheet pixel (28, 4): tile 3, Z index 48,
  // pixel 240, byte 120, low nibble. Only the low 4 bits of a value count.
  font.glyphs[101].bitmap[3 * 24 + 2] = 0x1A;
  // Glyph 0's pixel (0, 0) is sheet pixel (1, 1): tile 0, Z index 3, the high nibble of byte 1.
  font.glyphs[0].bitmap[0] = 7;
  font.glyphs[5].character_width = 40;
  const std::vector<std::uint8_t> image = font.lay_out(0);
  EXPECT_EQ(image[0xBF], 40);  // the widest character, being wider than the cell
  // Both sheets are compared whole, so a pixel drawn in a wrong place fails as surely as a missing
  // one. A sheet of 256 x 256 pixels at 4 bits takes 0x8000 bytes.
  std::vector<std::uint8_t> expected(2 * 0x8000);
  expected[1] = 0x70;
  expected[0x8000 + 120] = 0x0A;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + 0x100));
  // The sheet's last pixel lands in the high nibble of its last byte, so the tiled order ends
  // within the sheet.
  EXPECT_EQ(sheet_nibble(255, 255).byte, 0x7FFFu);
  EXPECT_TRUE(sheet_nibble(255, 255).high);
}

// 10,400 glyphs fill 104 sheets, which alone take 0x340000 bytes.
TEST(SharedFontLayout, AnImageOverTheLimitIsMadeWithAWarning) {
  const SharedFont font = font_of(code_range(0, 10'400));
  std::vector<std::uint8_t> image;
  std::string log_text;
  {
    // The inner block ends this capture before `quiet` starts its own.
    ServiceLogCapture capture;
    image = font.lay_out(0);
    log_text = capture.take();
  }
  EXPECT_GT(image.size(), MAPPABLE_FONT_BYTES);
  EXPECT_EQ(u16_at(image, 0xC4), 104);
  // The text is built from the real image size, so the number logged is checked too.
  EXPECT_NE(log_text.find(fmt::format(
                "the shared font's stand-in takes 0x{:X} bytes, more than a title may map",
                image.size())),
            std::string::npos)
      << log_text;
  // A small image logs no warning.
  ServiceLogCapture quiet;
  (void)builtin_bitmap_font().lay_out(0);
  EXPECT_EQ(quiet.take().find("more than a title may map"), std::string::npos);
}

// Looks a sheet up by its pixel bytes, as a texture of format 11 and 256 x 256 pixels. Equal bytes
// find the same record whichever image they come from; null means none is registered.
std::shared_ptr<const gpu::pack::ReplacementTexture> registered_sheet(
    const std::vector<std::uint8_t>& image, std::uint32_t sheet) {
  const std::span<const std::uint8_t> bytes(image.data() + 0x100 + 0x8000 * sheet, 0x8000);
  return gpu::pack::find_font_sheet_replacement(bytes, 11, 0, 256, 256);
}

TEST(SharedFontLayout, SheetJobsAreRegisteredAtANonZeroBaseForAFontWithARenderer) {
  SharedFont font = font_of(code_range(0x5000, 150), 77);
  // A default renderer is enough, as the test compares its pointer and draws nothing with it.
  font.sheet_renderer = std::make_shared<FontSheetRenderer>();

  // Base 0 must come first: the sheets' bytes do not depend on the base, so once the layout at
  // base 1 has registered them, these lookups would find its records.
  const std::vector<std::uint8_t> at_zero = font.lay_out(0);
  EXPECT_EQ(registered_sheet(at_zero, 0), nullptr);
  EXPECT_EQ(registered_sheet(at_zero, 1), nullptr);

  const std::vector<std::uint8_t> at_one = font.lay_out(1);
  for (std::uint32_t sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE(sheet);
    const auto record = registered_sheet(at_one, sheet);
    ASSERT_NE(record, nullptr);
    const auto* source = std::get_if<std::shared_ptr<gpu::pack::PictureSource>>(&record->source);
    ASSERT_NE(source, nullptr);
    const auto job = std::dynamic_pointer_cast<FontSheetJob>(*source);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->renderer(), font.sheet_renderer);
    const std::size_t first = 100 * sheet;
    // The 150 glyphs split into 100 and 50.
    ASSERT_EQ(job->entries().size(), sheet == 0 ? 100u : 50u);
    for (std::size_t i = 0; i < job->entries().size(); ++i) {
      const FontSheetEntry& e = job->entries()[i];
      // Cells count from 0 again on the second sheet, while the glyph index runs on from 100.
      EXPECT_EQ(e.cell, i);
      EXPECT_EQ(e.code, font.glyphs[first + i].code);
      EXPECT_EQ(e.left, static_cast<std::uint8_t>(font.glyphs[first + i].left));  // -2 is 0xFE
    }
  }
  // A later font with the same sheet keeps the first job.
  SharedFont again = font;
  // A renderer of its own would show up as a different record if the second layout replaced the
  // first job.
  again.sheet_renderer = std::make_shared<FontSheetRenderer>();
  const auto before = registered_sheet(at_one, 0);
  (void)again.lay_out(2);
  EXPECT_EQ(registered_sheet(at_one, 0), before);

  // The built-in font has no renderer: nothing registered_sheet at any base.
  const std::vector<std::uint8_t> builtin = builtin_bitmap_font().lay_out(0x18000000);
  EXPECT_EQ(registered_sheet(builtin, 0), nullptr);
}

// Holds where SharedFont::get has no font to give, which makes shared_font_image fall back to the
// built-in one.
TEST(SharedFontLayout, TheImageWithoutAHostFontIsTheBuiltInFont) {
  EXPECT_EQ(shared_font_image(0x18000000), builtin_bitmap_font().lay_out(0x18000000));
}

}  // namespace
}  // namespace velmor::core::services::shared_font
