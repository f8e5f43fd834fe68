// The .ico layout and the nearest enlargement its second picture is made with; save_rom_icon's
// refusals over test dumps.
#include "velmor/src/icon_upscale/ico_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor/testing/library/library_folder_test_fixture.hpp"

namespace velmor::icon_upscale {
namespace {

namespace lt = velmor::library::testing;

// Checks the icon file byte by byte, the enlargement pixel by pixel, and saving with small dumps
// in a temporary folder. The layout test picks sizes whose bytes differ, so a wrong byte order
// would show: 0x10203 must appear as 03 02 01 00. The fill values 0xAA and 0xBB show where one
// picture ends and the next begins.
TEST(IcoFile, HeaderEntriesAndImagesLittleEndian) {
  const std::vector<std::uint8_t> a(0x123, 0xAA);
  const std::vector<std::uint8_t> b(0x10203, 0xBB);
  const std::vector<std::uint8_t> ico = ico_bytes(a, b);
  ASSERT_EQ(ico.size(), 38U + a.size() + b.size());
  const std::vector<std::uint8_t> head(ico.begin(), ico.begin() + 38);
  const std::vector<std::uint8_t> expected = {
      0,   0,   1, 0, 2, 0,                                                // icon, two images
      48,  48,  0, 0, 0, 0, 32, 0, 0x23, 0x01, 0,    0, 38,   0,    0, 0,  // entry 1
      192, 192, 0, 0, 0, 0, 32, 0, 0x03, 0x02, 0x01, 0, 0x49, 0x01, 0, 0,  // at 38 + 0x123
  };
  EXPECT_EQ(head, expected);
  EXPECT_EQ(ico[38], 0xAA);
  EXPECT_EQ(ico[38 + a.size() - 1], 0xAA);
  EXPECT_EQ(ico[38 + a.size()], 0xBB);
}

TEST(IcoFile, NearestEnlargementRepeatsEachPixelAsABlock) {
  RgbaImage image = RgbaImage::blank(2, 1);
  image.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const RgbaImage big = enlarge_nearest(image, 4);
  ASSERT_EQ(big.width, 8U);
  ASSERT_EQ(big.height, 4U);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Source column 0 fills output columns 0 to 3 and column 1 the rest. The first and fourth
      // bytes of each pixel are compared, 1 and 4 or 5 and 8.
      EXPECT_EQ(big.pixels[big.at(x, y)], x < 4 ? 1 : 5) << x << "," << y;
      EXPECT_EQ(big.pixels[big.at(x, y) + 3], x < 4 ? 4 : 8) << x << "," << y;
    }
  }
}

TEST(IcoFile, ADumpWithoutAnIconOrAnOutputThatCannotBeWritten) {
  velmor::testing::TempFolder scratch;
  const std::filesystem::path plain = scratch.path() / "plain.cxi";
  // Without SMDH data the dump has no icon to offer.
  lt::write_file(plain, lt::t::ncch_image(lt::game_fields(lt::PLAIN_TITLE, std::nullopt)).bytes);
  const std::filesystem::path out = scratch.path() / "out.ico";
  const auto no_icon = save_rom_icon(plain, out);
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error(), plain.string() + " has no icon");
  // The refusal must come before anything is created at the output path.
  EXPECT_FALSE(std::filesystem::exists(out));

  const std::filesystem::path game = scratch.path() / "game.3ds";
  lt::write_file(
      game,
      lt::t::ncch_image(lt::game_fields(lt::BETA_TITLE, lt::smdh_titled("beta", "Bee"))).bytes);
  // Uses a plain file as if it were a folder, so the write fails whatever rights the user has.
  const std::filesystem::path nowhere = scratch.path() / "plain.cxi" / "out.ico";
  const auto unwritable = save_rom_icon(game, nowhere);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("could not write " + nowhere.string() + ", "))
      << unwritable.error();
  // The same dump saves to an ordinary path, which shows that the earlier failure came from the
  // output and not from the game.
  ASSERT_TRUE(save_rom_icon(game, out));
  // The header and entries alone take 38 bytes, so a larger file holds picture data too.
  EXPECT_GT(std::filesystem::file_size(out), 38U);
}

}  // namespace
}  // namespace velmor::icon_upscale
