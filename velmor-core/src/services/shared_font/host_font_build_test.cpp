// The generated font drawn from host fonts: which fonts the search takes, the glyphs drawn from
// them, the font's metrics and its log line, and the whole character set through the layout.
#include "velmor-core/src/services/shared_font/host_font_build.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/services/shared_font/host_font_test_support.hpp"
#include "velmor-core/testing/services/shared_font/shared_font_test_support.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::core::services::shared_font {
namespace {

using testing::FixtureFonts;
using testing::HostFontFolder;

// Builds the shared font from generated fixture fonts and checks the choice of fonts, the rendered
// glyphs, the laid-out image and the joining of parallel work. The fixtures are made once, on
// first use, from the full code list, and are then shared by the tests. A test installs some of
// them in a temporary host font folder, builds while that folder exists, and looks up glyphs by
// code in the result. The thread test skips the search and hands font bytes straight to
// render_glyphs.
const FixtureFonts& fixtures() {
  static const FixtureFonts fonts([] {
    const std::vector<std::uint16_t> codes = shared_font_codes();
    return std::vector<char32_t>(codes.begin(), codes.end());
  }());
  return fonts;
}

// Null when the font has no such glyph. The pointer leads into the font's own vector, so it must
// not be used after the font is gone.
const SharedFontGlyph* glyph_of(const SharedFont& font, char32_t code) {
  const auto it =
      std::ranges::find(font.glyphs, static_cast<std::uint16_t>(code), &SharedFontGlyph::code);
  return it == font.glyphs.end() ? nullptr : &*it;
}

struct BuildResult {
  std::optional<SharedFont> font;
  std::string log;
};

// The folder is not read here: the parameter makes the caller hold one while the search runs. The
// capture starts before the build so that the log line falls into it.
BuildResult build_with(const HostFontFolder&) {
  ServiceLogCapture capture;
  BuildResult result;
  result.font = SharedFont::build_from_host_fonts();
  result.log = capture.take();
  return result;
}

TEST(HostFontBuild, TheSearchTakesTheFontsOfTheCases) {
  ASSERT_TRUE(fixtures().made()) << "the fixture fonts could not be made";
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    const char* chosen = nullptr;   // VELMOR_FONT, a fixture outside the listed folder
    // The primary also decides how the case is checked: null expects no font and no log line, and
    // the fields below it are then unused.
    const char* primary = nullptr;  // none: no font is built
    std::size_t fallbacks = 0;
    std::uint8_t default_width = 0;
    // Character widths of あ, 进, A and U+E000; 0: no glyph.
    std::array<int, 4> widths{};
  };
  // U+E000 has the width of A in these cases because no fixture installed here has it and A is
  // drawn instead. The 18 and 19 of pair.ttc show two faces of one file at work with no fallback
  // file. In the last case the missing hiragana gives the default width 17.5, cut to 17 by the
  // conversion to a byte.
  const std::vector<Case> cases = {
      {"no font with hiragana or A", {"digits.ttf"}},
      {"a Chinese font alone is no primary", {"hanzi.ttf"}},
      {"VELMOR_FONT without hiragana is passed over",
       {"kana.ttf"},
       "latin.ttf",
       "kana.ttf",
       0,
       16,
       {16, 0, 16, 16}},
      {"VELMOR_FONT with hiragana comes first",
       {"kana.ttf"},
       "cjk.ttf",
       "cjk.ttf",
       0,
       22,
       {22, 22, 22, 22}},
      {"a primary covering Chinese gets no fallback",
       {"cjk.ttf", "hanzi.ttf"},
       nullptr,
       "cjk.ttf",
       0,
       22,
       {22, 22, 22, 22}},
      {"a primary without Chinese gets the Chinese fallback",
       {"kana.ttf", "hanzi.ttf"},
       nullptr,
       "kana.ttf",
       1,
       16,
       {16, 20, 16, 16}},
      {"face 1 of a collection serves the Chinese characters",
       {"pair.ttc"},
       nullptr,
       "pair.ttc",
       0,
       18,
       {18, 19, 18, 18}},
      {"a font with A alone: default width 17, the fallback anyway",
       {"latin.ttf", "hanzi.ttf"},
       nullptr,
       "latin.ttf",
       1,
       17,
       {0, 20, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFontFolder folder;
    fixtures().install(folder, c.installed);
    // A named string, because the environment guard below is given a pointer into it; being
    // declared first, it is destroyed after the guard.
    const std::string chosen = c.chosen ? fixtures().file(c.chosen).string() : std::string();
    velmor::testing::ScopedEnv env("VELMOR_FONT", c.chosen ? chosen.c_str() : nullptr);
    const BuildResult built = build_with(folder);
    if (c.primary == nullptr) {
      EXPECT_FALSE(built.font.has_value());
      EXPECT_EQ(built.log.find("the shared font's stand-in draws"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(built.font.has_value());
    const SharedFont& font = *built.font;
    EXPECT_EQ(font.baseline, 18);
    EXPECT_EQ(font.default_width, c.default_width);
    ASSERT_NE(font.sheet_renderer, nullptr);
    EXPECT_EQ(font.sheet_renderer->fallbacks.size(), c.fallbacks);
    // The code list holds far more than these four, so the total below also shows that nothing
    // unexpected was drawn.
    const std::array<char32_t, 4> probes = {U'あ', U'进', U'A', U'\uE000'};
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      SCOPED_TRACE(static_cast<std::uint32_t>(probes[i]));
      const SharedFontGlyph* glyph = glyph_of(font, probes[i]);
      if (c.widths[i] == 0) {
        EXPECT_EQ(glyph, nullptr);
        continue;
      }
      ASSERT_NE(glyph, nullptr);
      EXPECT_EQ(glyph->character_width, c.widths[i]);
      // With kana.ttf and hanzi.ttf this adds up to 1 + 2 + 1 + 1 = 5; with kana.ttf alone, to 3.
      drawn += probes[i] == U'进' ? 2 : 1;  // 场 comes with it
    }
    EXPECT_EQ(font.glyphs.size(), drawn);
    // A chosen font that was passed over is not the primary: with latin.ttf chosen and kana.ttf
    // taken, the logged path is the one in the folder.
    const std::filesystem::path primary = c.chosen && std::string(c.chosen) == c.primary
                                              ? fixtures().file(c.primary)
                                              : folder.fonts() / c.primary;
    EXPECT_NE(built.log.find(fmt::format("the shared font's stand-in draws {} characters from {} "
                                         "(+{} fallback font(s), 4x HD vector sheets enabled)",
                                         drawn, primary.string(), c.fallbacks)),
              std::string::npos)
        << built.log;
  }
}

TEST(HostFontBuild, GlyphsArePlacedCutAndMeasured) {
  ASSERT_TRUE(fixtures().made());
  HostFontFolder folder;
  fixtures().install(folder, {"shapes.ttf"});
  const BuildResult built = build_with(folder);
  ASSERT_TRUE(built.font.has_value());
  struct Case {
    char32_t code;
    int left;
    int glyph_width;
    int character_width;
    PixelRect filled;  // every pixel in it 15, every other 0
  };
  // Ink starts at column 0 of the bitmap whatever the left value is, since that offset is stored
  // apart. Rows count from the top with the baseline at 18, so あ fills rows 6 to 17 and stands on
  // it, while D runs on below it to row 23. The right and bottom bounds are exclusive.
  const std::vector<Case> cases = {
      {U'あ', 1, 14, 16, {0, 6, 14, 18}},
      {U'A', 2, 8, 11, {0, 11, 8, 17}},
      {U'B', 0, 24, 40, {0, 6, 24, 18}},  // 30 pixels wide: cut at column 24
      {U'C', -2, 10, 10, {0, 6, 10, 18}},
      {U' ', 0, 0, 5, {0, 0, 0, 0}},
      {U'D', 1, 10, 10, {0, 6, 10, 24}},  // cut at the cell's last row
      {U'E', 1, 14, 255, {0, 6, 14, 18}},
      {U'\uE000', 2, 8, 11, {0, 11, 8, 17}},   // no font has it: drawn as "A"
      {U'\uE001', 0, 24, 40, {0, 6, 24, 18}},  // and this one as "B"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code));
    const SharedFontGlyph* glyph = glyph_of(*built.font, c.code);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->code, c.code);
    // Signed here: C has -2, which a sheet entry carries as 0xFE.
    EXPECT_EQ(glyph->left, c.left);
    EXPECT_EQ(glyph->glyph_width, c.glyph_width);
    EXPECT_EQ(glyph->character_width, c.character_width);
    EXPECT_EQ(glyph->bitmap, testing::filled_cell(c.filled));
  }
  // Only what the font draws.
  EXPECT_EQ(built.font->glyphs.size(), cases.size());
}

// Every code of the character set drawn: G12's layout of the whole set.
TEST(HostFontBuild, TheWholeCharacterSetFillsEightyFiveSheets) {
  ASSERT_TRUE(fixtures().made());
  HostFontFolder folder;
  fixtures().install(folder, {"every.ttf"});
  const BuildResult built = build_with(folder);
  ASSERT_TRUE(built.font.has_value());
  const std::vector<std::uint16_t> codes = shared_font_codes();
  ASSERT_EQ(built.font->glyphs.size(), codes.size());
  // The order matters beyond this test: the build looks up drawn codes with a binary search over
  // the glyphs.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(built.font->glyphs[i].code, codes[i]) << i;
  }
  // Laid out at base 0, so the pointers in the image serve as offsets into it.
  const std::vector<std::uint8_t> image = built.font->lay_out(0);
  EXPECT_EQ(image.size(), 2'841'120u);
  // A sheet holds 100 glyphs, so 85 sheets mean between 8,401 and 8,500 codes. At 0x8000 bytes
  // each they take 2,785,280 bytes of the image, which leaves 55,840 for everything else.
  EXPECT_EQ(testing::u16_at(image, 0xC4), 85);
  ASSERT_EQ(testing::u32_at(image, 0x90), 10u + 1 + 3);
  // The character maps: ten direct sections, then one scan section.
  std::uint32_t at = testing::u32_at(image, 0xAC) - 8;
  for (int section = 0; section < 10; ++section) {
    EXPECT_EQ(testing::u16_at(image, at + 12), 0) << section;
    // The link to the next section points 8 bytes past that section's start, hence the
    // subtraction; a link of 0 ends the chain.
    at = testing::u32_at(image, at + 16) - 8;
  }
  EXPECT_EQ(testing::u16_at(image, at + 12), 2);
  // The scan section lists the codes that the ten direct sections leave over.
  EXPECT_EQ(testing::u16_at(image, at + 20), 7'470);
  EXPECT_EQ(testing::u32_at(image, at + 16), 0u);
}

// The pieces come back in code order whatever the number of workers, the caller's own pool
// with none included.
TEST(HostFontThreads, PiecesJoinInCodeOrderOnAnyPool) {
  ASSERT_TRUE(fixtures().made());
  const auto bytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  // The two fonts differ in advance, 16 against 15, so a glyph's width tells which of them drew
  // it.
  FontSheetRenderer files{.primary = bytes(fixtures().file("kana.ttf")),
                          .fallbacks = {bytes(fixtures().file("every.ttf"))}};
  const std::vector<std::uint16_t> codes = shared_font_codes();
  std::vector<std::vector<SharedFontGlyph>> results;
  // With 0 threads no worker can take a piece and the caller renders them all itself; with 1 the
  // pieces are done in turn; with 4 they may finish in any order.
  for (const std::size_t threads : {0, 1, 4}) {
    gpu::ThreadPool pool({.threads = threads, .name = gpu::default_thread_name});
    results.push_back(render_glyphs(pool, files, codes));
  }
  ASSERT_EQ(results[0].size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(results[0][i].code, codes[i]);
    // あ and A from the primary, the rest from the fallback.
    const bool primary = codes[i] == u'あ' || codes[i] == u'A';
    // U+E000 is 15 here too: a fallback that has a code is used before A is put in its place.
    ASSERT_EQ(results[0][i].character_width, primary ? 16 : 15) << i;
  }
  // The run without workers is the reference for the other two.
  for (std::size_t r = 1; r < results.size(); ++r) {
    ASSERT_EQ(results[r].size(), results[0].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      ASSERT_EQ(results[r][i].code, results[0][i].code);
      ASSERT_EQ(results[r][i].bitmap, results[0][i].bitmap);
    }
  }
}

}  // namespace
}  // namespace velmor::core::services::shared_font
