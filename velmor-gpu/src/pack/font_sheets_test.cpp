// The font-sheet registry: the first source of a hash stays, only 256 x 256 A4 textures are
// looked up, and the draw path's lookup answers from it with or without texture packs.
#include "velmor-gpu/src/pack/font_sheets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-gpu/src/pack/replacement.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

class OneColour final : public PictureSource {
 public:
  explicit OneColour(std::uint8_t value) : value_(value) {}
  base::Result<RgbaPicture, std::string> make_picture() override {
    return RgbaPicture{1, 1, std::vector<std::uint8_t>(4, value_)};
  }

 private:
  std::uint8_t value_;
};

// A 256 x 256 A4 sheet: 0x8000 bytes, distinct per seed.
std::vector<std::uint8_t> sheet(std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(0x8000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
  }
  return bytes;
}

TEST(FontSheets, FirstSourceWinsAndOnlyWholeA4Sheets) {
  const auto bytes = sheet(1);
  std::vector<std::uint8_t> scratch;
  const std::uint64_t hash = *texture_hash(HashKind::Bytes, bytes, 11, 256, 256, scratch);
  EXPECT_EQ(hash, base::city_hash64(bytes));
  EXPECT_EQ(find_font_sheet_replacement(bytes, 11, 0, 256, 256), nullptr);

  auto first = std::make_shared<OneColour>(1);
  register_font_sheet_replacement(hash, first);
  register_font_sheet_replacement(hash, std::make_shared<OneColour>(2));
  const auto found = find_font_sheet_replacement(bytes, 11, 0x18000000, 256, 256);
  ASSERT_NE(found, nullptr);
  const auto* source = std::get_if<std::shared_ptr<PictureSource>>(&found->source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->get(), first.get());
  EXPECT_EQ(found->hash, hash);
  EXPECT_EQ(found->load.state, LoadState::Idle);
  EXPECT_EQ(find_font_sheet_replacement(bytes, 11, 0, 256, 256), found);

  // The same bytes as another format or size are never looked up.
  const std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + 0x4000);
  register_font_sheet_replacement(base::city_hash64(half), std::make_shared<OneColour>(3));
  EXPECT_EQ(find_font_sheet_replacement(half, 11, 0, 128, 256), nullptr);
  EXPECT_EQ(find_font_sheet_replacement(bytes, 12, 0, 256, 256), nullptr);
  EXPECT_EQ(find_font_sheet_replacement(sheet(2), 11, 0, 256, 256), nullptr);
}

TEST(FontSheets, DrawLookupFallsBackToTheRegistry) {
  const auto bytes = sheet(9);
  auto source = std::make_shared<OneColour>(9);
  register_font_sheet_replacement(base::city_hash64(bytes), source);
  std::vector<std::uint8_t> scratch;
  const ReplacementQuery query{bytes, {}, 11, 256, 256, false};
  const auto without_packs = texture_or_pack_replacement(nullptr, query, scratch);
  ASSERT_NE(without_packs, nullptr);
  EXPECT_EQ(without_packs->hash, base::city_hash64(bytes));

  // Packs that do not hold the sheet leave it to the registry, portrait or not.
  TempFolder folder;
  write_file(folder.path() / "tex1_8x8_00000000000000AB_0_mip0.png");
  const auto packs = TexturePacks::load({folder.path()});
  ASSERT_NE(packs, nullptr);
  EXPECT_EQ(texture_or_pack_replacement(packs, query, scratch), without_packs);
  ReplacementQuery portrait = query;
  portrait.portrait = true;
  EXPECT_EQ(texture_or_pack_replacement(packs, portrait, scratch), without_packs);

  // A pack's own picture of the sheet comes first; its portrait variant for portrait draws.
  write_file(folder.path() /
             fmt::format("tex1_256x256_{:016X}_11_mip0.png", base::city_hash64(bytes)));
  write_file(folder.path() / "pack.json", "{}");
  const auto with_sheet = TexturePacks::load({folder.path()});
  ASSERT_NE(with_sheet, nullptr);
  const auto plain = texture_or_pack_replacement(with_sheet, query, scratch);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain->file(), nullptr);
  const auto variant = texture_or_pack_replacement(with_sheet, portrait, scratch);
  ASSERT_NE(variant, nullptr);
  EXPECT_TRUE(variant->portrait);
  EXPECT_EQ(variant->hash, plain->hash ^ PORTRAIT_TAG);
}

}  // namespace
}  // namespace velmor::gpu::pack::test
