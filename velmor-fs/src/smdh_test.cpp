// The SMDH reader over blocks from the title writer: refusals, the choice of language, the text
// clean-up, the icon's tile order and its colours.
#include "velmor-fs/src/smdh.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"

namespace velmor::fs {
namespace {

namespace t = velmor::testing;

std::optional<SmdhInfo> read(const t::Bytes& block) {
  return read_smdh_title(base::Bytes(block.data(), block.size()));
}

TEST(Smdh, RefusesShortOrForeignBlocks) {
  t::Bytes block = t::smdh_image({});
  ASSERT_TRUE(read(block).has_value());
  // The full block is 14,016 bytes, so losing a single byte is enough for refusal.
  t::Bytes short_block(block.begin(), block.end() - 1);
  EXPECT_EQ(short_block.size(), 14'015U);
  EXPECT_FALSE(read(short_block).has_value());
  t::Bytes foreign = block;
  // Only the magic changes and the size stays right, so this refusal cannot come from the length
  // check.
  std::copy_n("HDMS", 4, foreign.begin());
  EXPECT_FALSE(read(foreign).has_value());
}

TEST(Smdh, TitleAndPublisher) {
  struct Case {
    std::string name;
    // An unset element leaves the writer's default title in place, while an empty string clears
    // that language. The first case relies on the defaults.
    std::array<std::optional<std::u16string>, 16> titles;
    std::string title;
    std::string publisher;
  };
  std::array<std::optional<std::u16string>, 16> all_empty;
  all_empty.fill(u"");
  // Starts from all languages cleared, so the chosen entry is the sole candidate and the result
  // shows which index was read.
  auto only = [&](std::size_t language, std::u16string title) {
    auto titles = all_empty;
    titles[language] = std::move(title);
    return titles;
  };
  const std::vector<Case> cases = {
      {"English", {}, "Cinderwing", "Publisher"},
      {"only entry 0", only(0, u"Japanese"), "Japanese", "Publisher"},
      {"the first set entry", only(3, u"Third"), "Third", "Publisher"},
      {"English wins",
       [&] {
         // Entry 0 comes before English in the block, so a plain search for the first title would
         // pick the wrong one.
         auto titles = only(1, u"English");
         titles[0] = u"Japanese";
         return titles;
       }(),
       "English", "Publisher"},
      {"line feed and spaces", only(1, u" a\nb "), "a b", "Publisher"},
      {"a lone surrogate", only(1, std::u16string{u'A', char16_t(0xD800), u'B'}), "A\uFFFDB",
       "Publisher"},
      {"text after a NUL", only(1, std::u16string{u'A', u'\0', u'B'}), "A", "Publisher"},
      {"no title at all", all_empty, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t::SmdhFields fields;
    fields.language_titles = c.titles;
    const auto info = read(t::smdh_image(fields));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->publisher, c.publisher);
  }
}

TEST(Smdh, IconTilesAndColours) {
  t::SmdhFields fields;
  fields.large_icon.assign(48 * 48, 0x0000);
  // The first four stored pixels fill a 2 x 2 square in the order (0,0), (1,0), (0,1), (1,1):
  // white, red, green, blue.
  fields.large_icon[0] = 0xFFFF;
  fields.large_icon[1] = 0xF800;
  fields.large_icon[2] = 0x07E0;
  fields.large_icon[3] = 0x001F;
  fields.large_icon[64] = 0x8410;   // the second tile of the first row
  // Six tiles of 64 pixels make up the first row, so index 384 begins the second row, at pixel (0,
  // 8).
  fields.large_icon[384] = 0xFFFF;  // the first tile of the second row
  const auto info = read(t::smdh_image(fields));
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->icon.size(), 48U * 48U * 4U);
  // The decoded icon is plain row order, unlike the tiled input, so the lookup is 48 * y + x with
  // four bytes each.
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = info->icon.data() + 4 * (48 * y + x);
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(1, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(0, 1), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(1, 1), (std::array<int, 4>{0, 0, 255, 255}));
  // 0x8410 splits into 16, 32 and 16. Red and blue scale to 131, but green has six bits and scales
  // to 129.
  EXPECT_EQ(pixel(8, 0), (std::array<int, 4>{131, 129, 131, 255}));
  EXPECT_EQ(pixel(0, 8), (std::array<int, 4>{255, 255, 255, 255}));
  // This pixel is stored at index 4, which was left black. A reader that took the tile row by row
  // would show index 2, green, here.
  EXPECT_EQ(pixel(2, 0), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(47, 47), (std::array<int, 4>{0, 0, 0, 255}));
}

}  // namespace
}  // namespace velmor::fs
