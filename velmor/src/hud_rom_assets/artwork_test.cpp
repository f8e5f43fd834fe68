// The supported game's icon from synthetic RomFS images: where the region is found, which
// textures serve, the fallbacks, the steps' geometry, and the whole picture.
#include "velmor/src/hud_rom_assets/artwork.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/artwork_fixture.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/hud_rom_assets/stage_archives.hpp"

namespace velmor::hud_rom_assets {
namespace {

namespace t = velmor::testing;
using Rgba = std::array<std::uint8_t, 4>;

// Builds game images in memory and checks the icon made from them, whole and step by step. A RomFS
// writer's files are wrapped in an NCCH image and opened as a game image, which goes to
// extract_hud_assets for the finished 256 x 256 icon or to single steps such as stage_scene and
// read_logo. Whole-icon tests compare fixture variants with one another, or the packed picture
// with a stored checksum. Tests of the steps chain them in the order matte, trim, scale, shadow,
// compose, and work out the expected pixels from the formulas. The last test lists stage archives
// straight from a RomFS.
fs::GameImage artwork_game_of(const t::RomfsWriter& romfs) {
  t::NcchFields fields;
  fields.romfs = romfs.build().bytes;
  auto image = fs::GameImage::open_image(fs::RomImage::from_bytes(t::ncch_image(fields).bytes));
  EXPECT_TRUE(image) << image.error().message();
  return std::move(*image);
}

// An unrelated file is written ahead of the artwork, so the lookups have to go by path and cannot
// rely on the artwork being alone in the RomFS.
fs::GameImage artwork_game(const t::ArtworkFixture& fixture) {
  t::RomfsWriter romfs;
  romfs.file("readme.txt", "x");
  t::add_artwork(romfs, fixture);
  return artwork_game_of(romfs);
}

// RgbaImage::at gives a byte offset into the pixels, not a pixel index, so it is added without a
// factor of 4.
Rgba pixel_of(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Looks at bytes 3, 7, 11 and so on, the alpha of each pixel. An image without pixels passes, so
// the first caller checks the size beforehand.
bool every_pixel_opaque(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

TEST(Artwork, RegionsTexturesAndFallbacks) {
  const fs::GameImage us = artwork_game({});
  const auto reference = extract_hud_assets(us);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->width, 256U);
  EXPECT_EQ(reference->height, 256U);
  EXPECT_TRUE(every_pixel_opaque(*reference));
  const RgbaImage without_scene = *extract_hud_assets(artwork_game({.scene = false}));
  // The case table below leans on this difference: if the scene left no mark on the icon, a case
  // that lost its scene would still match the reference.
  EXPECT_NE(*reference, without_scene);

  struct Case {
    const char* name;
    t::ArtworkFixture fixture;
    std::optional<RgbaImage> expected;
  };
  const Case cases[] = {
      {"eu_en alone: logo and scene", {.region = "eu_en"}, reference},
      {"an unknown region found by the scan", {.region = "xx"}, reference},
      {"FB_020 unsupported: FB_001", {.fb020_unsupported = true}, reference},
      {"no stage archive: the gradient", {.scene = false}, without_scene},
  };
  // The first three cases must give exactly the default icon, since a different region name or an
  // unsupported preferred texture changes where the pixels come from but not what they are. The
  // last must match the icon made without a scene.
  for (const Case& c : cases) {
    const auto icon = extract_hud_assets(artwork_game(c.fixture));
    ASSERT_TRUE(icon) << c.name;
    EXPECT_EQ(*icon, *c.expected) << c.name;
    EXPECT_TRUE(every_pixel_opaque(*icon)) << c.name;
  }
  // The gradient's bottom row graded, below the logo and its shadow.
  const RgbaImage graded = grade_square(fallback_scene());
  // Steps of 51 give the columns 0, 51, 102, 153, 204 and 255, so both bottom corners are among
  // the samples.
  for (std::uint32_t x = 0; x < 256; x += 51)
    EXPECT_EQ(pixel_of(without_scene, x, 255), pixel_of(graded, x, 255));

  // No region holds the probe file, or no logo: nothing.
  t::RomfsWriter bare;
  // A region folder with only info/a010.zrc does not count as a region, because the search probes
  // for info/common.zrc. The second image passes that probe and still gives no icon, for want of a
  // logo.
  bare.file("us/info/a010.zrc", "x");
  EXPECT_FALSE(extract_hud_assets(artwork_game_of(bare)));
  t::RomfsWriter no_logo;
  no_logo.file("us/info/common.zrc", "x");
  EXPECT_FALSE(extract_hud_assets(artwork_game_of(no_logo)));
}

TEST(Artwork, TheGradientScene) {
  const RgbaImage scene = fallback_scene();
  ASSERT_EQ(scene.width, 640U);
  ASSERT_EQ(scene.height, 360U);
  // The position in the gradient is row / 359 x 3, so row 0 falls exactly on the first stop and
  // row 359 exactly on the last. No rounding enters into these two colours.
  EXPECT_EQ(pixel_of(scene, 0, 0), (Rgba{28, 92, 178, 255}));
  EXPECT_EQ(pixel_of(scene, 639, 359), (Rgba{116, 198, 196, 255}));
  // Row 120: t = 120 / 359 x 3 = 1.0028, just past the second stop.
  const float f = 120.0F / 359.0F * 3.0F - 1.0F;
  // Red goes from 72 at the second stop to 152 at the third. With f = 0.0028 it gains 0.22, and
  // 72.22 rounds to 72.
  EXPECT_EQ(pixel_of(scene, 5, 120)[0], static_cast<std::uint8_t>(std::round(72.0F + 80.0F * f)));
}

TEST(Artwork, OverlaysAreOptional) {
  const fs::GameImage with = artwork_game({});
  const fs::GameImage without = artwork_game({.kumo01 = false});
  // The scenes are compared before grading and before a logo is laid over them, so a difference
  // can only come from the overlay. Both must exist: a missing kumo01 is no failure.
  const auto a = stage_scene(with.image->bytes(), *with.romfs, "us");
  const auto b = stage_scene(without.image->bytes(), *without.romfs, "us");
  ASSERT_TRUE(a && b);
  // kumo01 lands at (150, 134), 340 x 230: outside, both scenes agree.
  std::size_t inside_differs = 0;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      // The columns end at 150 + 340 = 490. The rows would end at 134 + 230 = 364, past the last
      // row of the scene, 359, so y needs no upper bound here.
      const bool inside = x >= 150 && x < 490 && y >= 134;
      if (!inside) {
        // ASSERT rather than EXPECT, so an overlay in the wrong place stops at its first pixel
        // instead of reporting thousands.
        ASSERT_EQ(pixel_of(*a, x, y), pixel_of(*b, x, y)) << x << "," << y;
      } else if (pixel_of(*a, x, y) != pixel_of(*b, x, y)) {
        ++inside_differs;
      }
    }
  }
  // The visible part of the overlay is 340 x 226 = 76840 pixels. The bound is far lower because
  // clear or faded parts may leave the scene as it was.
  EXPECT_GT(inside_differs, 1000U);
}

TEST(Artwork, ADarkLogoLeavesTheGradedSceneAlone) {
  const fs::GameImage game = artwork_game(
      {.logo = std::vector<std::uint8_t>(64 * 16 * 4, 0), .logo_width = 64, .logo_height = 16});
  const auto logo = read_logo(game.image->bytes(), *game.romfs, "us");
  ASSERT_TRUE(logo);
  const RgbaImage matte = matte_logo(*logo, backdrop_mask(*logo));
  // Black pixels joined to the border are all backdrop, so the matte clears every one of them.
  for (std::size_t i = 3; i < matte.pixels.size(); i += 4) ASSERT_EQ(matte.pixels[i], 0);
  EXPECT_EQ(trim_logo(matte), matte);  // nothing to trim towards
  const auto icon = extract_hud_assets(game);
  ASSERT_TRUE(icon);
  // Exact equality also rules out a shadow: a logo without opacity must cast none.
  EXPECT_EQ(*icon, grade_square(*stage_scene(game.image->bytes(), *game.romfs, "us")));
}

TEST(Artwork, MatteAndTrimOfTheBarLogo) {
  RgbaImage logo{64, 16, t::artwork_bar_logo()};
  const std::vector<bool> mask = backdrop_mask(logo);
  EXPECT_TRUE(mask[0]);
  // The mask holds one flag per pixel at row x width + column, here column 20 of row 6, inside the
  // bar.
  EXPECT_FALSE(mask[6 * 64 + 20]);
  // A dark pixel inside the bar is not reachable from the border.
  logo.pixels[(6 * 64 + 20) * 4] = 0;
  logo.pixels[(6 * 64 + 20) * 4 + 1] = 0;
  logo.pixels[(6 * 64 + 20) * 4 + 2] = 0;
  EXPECT_FALSE(backdrop_mask(logo)[6 * 64 + 20]);

  // A fresh logo is used because the one above now has a black pixel; the mask was taken before
  // that change and still fits.
  const RgbaImage matte = matte_logo(RgbaImage{64, 16, t::artwork_bar_logo()}, mask);
  EXPECT_EQ(pixel_of(matte, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel_of(matte, 8, 4),
            (Rgba{250, 200, 40, 255}));  // an edge within 48 of its brightest
  // Trimmed to 2 pixels before the bar, then to the bar itself: the right and bottom stay.
  const RgbaImage trimmed = trim_logo(matte);
  // The bar begins at column 8 and row 4, which leaves 64 - 8 = 56 columns and 16 - 4 = 12 rows.
  EXPECT_EQ(trimmed.width, 56U);
  EXPECT_EQ(trimmed.height, 12U);
  EXPECT_EQ(pixel_of(trimmed, 0, 0), (Rgba{250, 200, 40, 255}));

  // An edge pixel darker than its neighbourhood: alpha from (s - 12) / (m - 12), colour / a.
  RgbaImage dim{3, 1, {0, 0, 0, 255, 30, 30, 30, 255, 200, 200, 200, 255}};
  const RgbaImage dim_matte = matte_logo(dim, backdrop_mask(dim));
  // s and m are sums of three channels: 3 x 30 = 90 for the pixel and 3 x 200 = 600 for its
  // brightest neighbour. So a = 78 / 588 = 0.1327, the colour is 30 / a = 226 and the alpha 34.
  const float a = (90.0F - 12.0F) / (600.0F - 12.0F);
  EXPECT_EQ(pixel_of(dim_matte, 1, 0), (Rgba{static_cast<std::uint8_t>(std::round(30.0F / a)),
                                             static_cast<std::uint8_t>(std::round(30.0F / a)),
                                             static_cast<std::uint8_t>(std::round(30.0F / a)),
                                             static_cast<std::uint8_t>(std::round(a * 255.0F))}));
}

TEST(Artwork, AWideLogoScalesShadowsAndLandsTwoRowsUp) {
  RgbaImage wide = RgbaImage::blank(512, 128);
  for (std::size_t i = 0; i < wide.pixels.size(); i += 4) {
    wide.pixels[i] = 240;
    wide.pixels[i + 1] = 240;
    wide.pixels[i + 2] = 240;
    wide.pixels[i + 3] = 255;
  }
  // A logo bright up to its border has no backdrop, so matte and trim must both hand it back
  // unchanged.
  EXPECT_EQ(trim_logo(matte_logo(wide, backdrop_mask(wide))), wide);
  const auto scaled = scale_logo(wide);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width, 256U);
  EXPECT_EQ(scaled->height, 64U);
  // Shadow rows 2-65 before the blur; two 9-wide passes reach 8 rows further.
  const std::vector<float> shadow = logo_shadow(*scaled);
  EXPECT_GT(shadow[73 * 256 + 100], 0.0F);
  EXPECT_EQ(shadow[74 * 256 + 100], 0.0F);
  // Column 100 of row 30 lies more than 8 cells from every edge of the shadow, so both blur passes
  // average equal values and the full strength of 70 / 255 remains.
  EXPECT_NEAR(shadow[30 * 256 + 100], 70.0F / 255.0F, 1e-5F);

  const RgbaImage square = grade_square(fallback_scene());
  // A shadow of zeros isolates the placement: logo row r lands on icon row r - 2, so row 63 lands
  // on 61, row 62 shows the scene again and the logo's first two rows are cut off.
  const RgbaImage icon = compose_icon(square, *scaled, std::vector<float>(256 * 256, 0.0F));
  EXPECT_EQ(pixel_of(icon, 100, 61), pixel_of(*scaled, 100, 63));
  EXPECT_EQ(pixel_of(icon, 100, 62), pixel_of(square, 100, 62));
  // With the shadow: below the logo the scene moves towards (10, 18, 40) by s.
  const RgbaImage shaded = compose_icon(square, *scaled, shadow);
  // Row 66 lies below the logo's last row, 61, and within the shadow's reach, which ends at row
  // 73.
  const float s = shadow[66 * 256 + 100];
  const Rgba below = pixel_of(square, 100, 66);
  EXPECT_EQ(pixel_of(shaded, 100, 66),
            (Rgba{static_cast<std::uint8_t>(std::round((1.0F - s) * below[0] + s * 10.0F)),
                  static_cast<std::uint8_t>(std::round((1.0F - s) * below[1] + s * 18.0F)),
                  static_cast<std::uint8_t>(std::round((1.0F - s) * below[2] + s * 40.0F)), 255}));

  // A logo so tall that its scaled height passes 2048 rows is refused.
  EXPECT_FALSE(scale_logo(RgbaImage::blank(1, 9)));
}

TEST(Artwork, TheWholePicture) {
  const auto icon = extract_hud_assets(artwork_game({}));
  ASSERT_TRUE(icon);
  t::Picture picture(256, 256);
  for (std::uint32_t i = 0; i < 256 * 256; ++i) {
    const std::uint8_t* p = icon->pixels.data() + 4 * i;
    // Red goes into the lowest byte and alpha into the highest. Widening before the shift keeps an
    // alpha of 128 or more out of an int's sign bit.
    picture.pixels[i] = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                        (std::uint32_t{p[3]} << 24);
  }
  // The checksum covers every pixel but cannot tell what changed; the two samples below separate a
  // lost logo from a lost scene.
  EXPECT_TRUE(t::picture_matches(picture, t::ARTWORK_ICON_CHECKSUM, "artwork_icon"));
  // Inside the bar the logo's own colour; right of its end (219 of 256 columns) the scene.
  EXPECT_EQ(pixel_of(*icon, 100, 20), (Rgba{250, 200, 40, 255}));
  EXPECT_NE(pixel_of(*icon, 240, 20), (Rgba{250, 200, 40, 255}));
}

TEST(StageArchives, RangesOfTheFirstKnownRegion) {
  t::RomfsWriter romfs;
  romfs.file("us/info/common.zrc", "p")
      .file("us/info/a030.zrc", "chapter three")
      .file("us/stage/a0301.zrc", "")
      .file("us/stage/m0201.zrc", "mm")
      .file("us/stage/b1001.zrc", "bbb")
      .file("us/stage/m1101.zrc", "past ten");
  const auto built = romfs.build();
  auto level3 = fs::RomFs::read_level3(built.bytes, built.level3);
  ASSERT_TRUE(level3);
  const auto start = [&](const char* path) {
    // A file's data_offset counts from the start of the file data, so file_data_offset has to be
    // added to get the position the ranges use.
    return std::uint64_t{level3->file_data_offset} + level3->find_file(path)->data_offset;
  };
  // The third value is 0 for a file under info and 1 for one under stage; the fourth is the two
  // digits after the letter, so a030 gives 3 and b1001 gives 10. common.zrc, the empty a0301.zrc
  // and m1101.zrc, whose number is 11, are left out.
  const std::vector<app::seams::StageArchive> expected = {
      {start("us/info/a030.zrc"), start("us/info/a030.zrc") + 13, 0, 3},
      {start("us/stage/m0201.zrc"), start("us/stage/m0201.zrc") + 2, 1, 2},
      {start("us/stage/b1001.zrc"), start("us/stage/b1001.zrc") + 3, 1, 10},
  };
  EXPECT_EQ(list_stage_archives(*level3), expected);

  // No known region: nothing, even where the artwork's scan finds one.
  t::RomfsWriter other;
  other.file("xx/info/common.zrc", "p").file("xx/info/a010.zrc", "x");
  const auto other_built = other.build();
  auto other_level3 = fs::RomFs::read_level3(other_built.bytes, other_built.level3);
  ASSERT_TRUE(other_level3);
  EXPECT_TRUE(list_stage_archives(*other_level3).empty());
  EXPECT_EQ(find_region(*other_level3, true), "xx");

  // A size that would pass 2^64 saturates.
  fs::RomFs huge = *level3;
  auto entry = huge.find_file("us/info/a030.zrc");
  ASSERT_TRUE(entry);
  const std::size_t size_at = entry->offset + 0x10;  // the file entry's data size field
  // Eight bytes of 0xFF make the size 2^64 - 1, so start plus size would wrap to a small number
  // and put the end before the start.
  for (int i = 0; i < 8; ++i) huge.file_table[size_at + i] = 0xFF;
  const auto ranges = list_stage_archives(huge);
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges[0].end, UINT64_MAX);
}

}  // namespace
}  // namespace velmor::hud_rom_assets
