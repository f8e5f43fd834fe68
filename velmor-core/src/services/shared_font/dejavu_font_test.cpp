// The generated font drawn from DejaVu Sans alone: the build's line, its first glyph sheet as a
// picture, and the four-times sheet the registered job draws for it, glyph by glyph.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "testing/pictures/pictures.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/services/shared_font/host_font_test_support.hpp"
#include "velmor-gpu/src/pack/font_sheets.hpp"

namespace velmor::core::services::shared_font {
namespace {

// The test needs the font at this path: copy_file throws when it is missing, which fails the test.
constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::size_t DEJAVU_GLYPHS = 615;
constexpr std::uint64_t SHEET_ZERO_CHECKSUM = 0xDCDECA00BFCBCCC0;

// Holds weighted sums, not the centre itself: the caller divides x and y by the weight, and must
// rule out a zero weight first. The 0.5 puts each pixel's weight at its middle, so that pictures
// of different scale can be compared.
struct Centroid {
  double x = 0;
  double y = 0;
  double weight = 0;

  void add(int px, int py, double w) {
    x += (px + 0.5) * w;
    y += (py + 0.5) * w;
    weight += w;
  }
};

TEST(DejaVuSansFont, SheetsAndTheirFourTimesPicturesAgree) {
  testing::HostFontFolder folder;
  std::filesystem::copy_file(DEJAVU_SANS, folder.fonts() / "DejaVuSans.ttf");
  std::optional<SharedFont> font;
  std::string log_text;
  {
    // The capture covers only the build, so the text searched below holds no lines from the layout
    // or the picture job.
    ServiceLogCapture capture;
    font = SharedFont::build_from_host_fonts();
    log_text = capture.take();
  }
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->glyphs.size(), DEJAVU_GLYPHS);
  EXPECT_NE(
      log_text.find(fmt::format("the shared font's stand-in draws {} characters from {} "
                                "(+0 fallback font(s), 4x HD vector sheets enabled)",
                                font->glyphs.size(), (folder.fonts() / "DejaVuSans.ttf").string())),
      std::string::npos)
      << log_text;

  // At a non-zero base the sheets' jobs are registered.
  const std::vector<std::uint8_t> image = font->lay_out(0x18000000);
  // A view into `image`, which therefore has to outlive every use of the sheet, the lookup of its
  // replacement included.
  const std::span<const std::uint8_t> sheet(image.data() + SHEETS_OFFSET, SHEET_BYTES);
  velmor::testing::Picture picture(256, 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const SheetNibble at =
          sheet_nibble(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const std::uint32_t value = (at.high ? sheet[at.byte] >> 4 : sheet[at.byte]) & 0x0F;
      // Multiplying by 17 stretches 0 to 15 over 0 to 255, so 8 becomes 136, and 0x010101 repeats
      // it in the three colour bytes under an opaque alpha.
      picture.at(x, y) = 0xFF000000 | value * 17 * 0x010101;
    }
  }
  EXPECT_TRUE(velmor::testing::picture_matches(picture, SHEET_ZERO_CHECKSUM, "dejavu-sheet-0"));

  const auto record = gpu::pack::find_font_sheet_replacement(sheet, 11, 0, 256, 256);
  ASSERT_NE(record, nullptr);
  const auto* source = std::get_if<std::shared_ptr<gpu::pack::PictureSource>>(&record->source);
  ASSERT_NE(source, nullptr);
  const auto four_times = (*source)->make_picture();
  ASSERT_TRUE(four_times.has_value()) << four_times.error();

  std::size_t coloured = 0;
  for (std::size_t at = 0; at < four_times->pixels.size(); at += 4) {
    coloured +=
        (four_times->pixels[at] | four_times->pixels[at + 1] | four_times->pixels[at + 2]) != 0;
  }
  // The large picture must keep its colour bytes at zero everywhere, with the glyph shapes only in
  // the fourth byte of each pixel, which is what the loop below weighs.
  EXPECT_EQ(coloured, 0u);

  // Each glyph's coverage sits where the sheet's does, to half a sheet pixel.
  for (int cell = 0; cell < 100; ++cell) {
    SCOPED_TRACE(fmt::format("cell {}, U+{:04X}", cell, font->glyphs[cell].code));
    // Ten cells to a row, 25 pixels apart, with 24 used after a one-pixel gap. Cell 37 is column 7
    // of row 3 and starts at (176, 76).
    const int x0 = (cell % 10) * 25 + 1;
    const int y0 = (cell / 10) * 25 + 1;
    Centroid small;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        small.add(x, y, picture.at(x0 + x, y0 + y) & 0xFF);
      }
    }
    Centroid large;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) {
        // The large sheet is 1024 pixels wide with four bytes each, and every coordinate is four
        // times the small one: cell 37 starts at (704, 304).
        const std::size_t at = (static_cast<std::size_t>(4 * y0 + y) * 1024 + 4 * x0 + x) * 4;
        large.add(x, y, four_times->pixels[at + 3]);
      }
    }
    // A glyph without ink must be blank in both pictures. This has to stop the test, because the
    // divisions below would otherwise have a zero weight on one side.
    ASSERT_EQ(small.weight == 0, large.weight == 0);
    if (small.weight == 0) continue;
    // Dividing by 4 brings the large centre back to sheet pixels, so 48 of 96 compares with 12 of
    // 24.
    EXPECT_NEAR(large.x / large.weight / 4, small.x / small.weight, 0.5);
    EXPECT_NEAR(large.y / large.weight / 4, small.y / small.weight, 0.5);
  }
}

}  // namespace
}  // namespace velmor::core::services::shared_font
