// The four-times glyph sheets: glyphs drawn from the outlines into their cells, what the job
// passes over, and the error of a primary font that does not parse.
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/testing/services/shared_font/host_font_test_support.hpp"

namespace velmor::core::services::shared_font {
namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const testing::FixtureFonts& sheet_fixtures() {
  static const testing::FixtureFonts fonts({});
  return fonts;
}

TEST(FontSheetJob, GlyphsAreDrawnFourTimesLargerInTheirCells) {
  ASSERT_TRUE(sheet_fixtures().made()) << "the fixture fonts could not be made";
  auto files = std::make_shared<FontSheetRenderer>();
  files->primary = file_bytes(sheet_fixtures().file("shapes.ttf"));
  struct Case {
    FontSheetEntry entry;
    PixelRect filled;  // in the 24 x 24 cell's pixels; drawn four times larger
  };
  const std::vector<Case> cases = {
      {{0, u'あ', 1}, {0, 6, 14, 18}},
      {{13, u'C', 0xFE}, {0, 6, 10, 18}},  // left -2, read back from its low byte
      {{99, u'B', 0}, {0, 6, 24, 18}},     // cut at the cell's edge
      {{42, u'D', 1}, {0, 6, 10, 24}},     // cut at the cell's last row
      {{7, 0xE000, 2}, {0, 11, 8, 17}},    // no font has it: drawn as "A"
      {{5, 0xD800, 0}, {0, 0, 0, 0}},      // a surrogate: nothing
      {{64, u'Z', 0}, {0, 0, 0, 0}},       // no glyph
      {{100, u'あ', 1}, {0, 0, 0, 0}},     // no such cell
  };
  std::vector<FontSheetEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const FontSheetJob job(entries, files);
  const auto picture = job.run();
  ASSERT_TRUE(picture.has_value()) << picture.error();
  ASSERT_EQ(picture->width, 1024u);
  ASSERT_EQ(picture->height, 1024u);
  ASSERT_EQ(picture->pixels.size(), 4'194'304u);

  std::vector<std::uint8_t> expected(picture->pixels.size());
  for (const Case& c : cases) {
    if (c.entry.cell >= 100) continue;
    const int x0 = 4 * ((c.entry.cell % 10) * 25 + 1);
    const int y0 = 4 * ((c.entry.cell / 10) * 25 + 1);
    for (int y = 4 * c.filled.y0; y < 4 * c.filled.y1; ++y) {
      for (int x = 4 * c.filled.x0; x < 4 * c.filled.x1; ++x) {
        expected[(static_cast<std::size_t>(y0 + y) * 1024 + x0 + x) * 4 + 3] = 255;
      }
    }
  }
  const auto [wrong, unused] = std::ranges::mismatch(picture->pixels, expected);
  const auto at = static_cast<std::size_t>(wrong - picture->pixels.begin());
  EXPECT_EQ(at, expected.size()) << "first wrong byte at pixel (" << at / 4 % 1024 << ", "
                                 << at / 4096 << ")";
}

TEST(FontSheetJob, APrimaryFontThatDoesNotParseIsAnError) {
  auto files = std::make_shared<FontSheetRenderer>();
  files->primary.assign(256, 'x');
  FontSheetJob job({{0, u'A', 0}}, files);
  const auto picture = job.make_picture();
  ASSERT_FALSE(picture.has_value());
  EXPECT_EQ(picture.error(), "primary HD font: unknown file format");
}

}  // namespace
}  // namespace velmor::core::services::shared_font
