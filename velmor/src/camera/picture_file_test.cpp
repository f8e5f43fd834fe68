// Still pictures the test writes as PNG, JPEG and WebP: decoded, fitted in 1280 x 1280, and
// their errors.
#include "velmor/src/camera/picture_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "velmor/src/camera/camera_choice.hpp"
#include "velmor/src/camera/still_picture.hpp"
#include "velmor/testing/camera/picture_writers_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::camera {
namespace {

namespace fs = std::filesystem;

// Checks still pictures from file to camera source, with files that each test writes into a
// scratch folder. The first test runs a table of these cases: each writes its picture, loads it as
// RGBA and as RGB, and compares size, colour and the agreement of the two forms. The others cover
// the error texts, the unchanging picture of StillPicture, and the source that the settings lead
// to.
struct StillCase {
  std::string name;
  fs::path (*write)(const fs::path& dir);
  std::uint32_t width;
  std::uint32_t height;
  std::array<int, 4> colour;  // what every pixel should be near
  int tolerance;
};

TEST(CameraStill, DecodesAndFitsEachKindOfPicture) {
  const std::vector<StillCase> cases = {
      {"JPEG 4000x3000 becomes 1280x960",
       [](const fs::path& dir) {
         const fs::path path = dir / "big.jpg";
         // Both sides are over the limit and shrink by 0.32. JPEG is lossy, so this case has the
         // widest tolerance.
         testing::write_bytes(path, testing::solid_jpeg(4000, 3000, 30, 160, 220));
         return path;
       },
       1280,
       960,
       {30, 160, 220, 255},
       6},
      {"PNG 1280x1280 untouched, its alpha kept",
       [](const fs::path& dir) {
         const fs::path path = dir / "square.png";
         // The value packs alpha in the top byte and red in the lowest, so 0x80326496 is expected
         // as red 0x96, green 0x64, blue 0x32, alpha 0x80. At exactly 1280 no filter runs, which
         // allows a tolerance of 0.
         EXPECT_TRUE(testing::write_solid_png(path, 1280, 1280, 0x80326496));
         return path;
       },
       1280,
       1280,
       {0x96, 0x64, 0x32, 0x80},
       0},
      {"WebP 1281x100 becomes 1280x100",
       [](const fs::path& dir) {
         const fs::path path = dir / "wide.webp";
         // One pixel too wide: the scale is 1280/1281, and the height of 99.92 rounds back to 100.
         testing::write_bytes(path, testing::solid_webp(1281, 100, 10, 220, 90, 255));
         return path;
       },
       1280,
       100,
       {10, 220, 90, 255},
       1},
  };
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each writes under its own file name.
    const fs::path path = c.write(dir);
    const auto rgba = load_camera_picture_rgba(path);
    ASSERT_TRUE(rgba.has_value()) << rgba.error();
    EXPECT_EQ(rgba->width, c.width);
    EXPECT_EQ(rgba->height, c.height);
    ASSERT_EQ(rgba->pixels.size(), std::size_t{c.width} * c.height * 4);
    // The corners and the middle keep the colour through the filter.
    for (const std::size_t pixel :
         {std::size_t{0}, rgba->pixels.size() / 8, rgba->pixels.size() / 4 - 1}) {
      // The size counts bytes, four to a pixel, so an eighth of it is half the pixel count: for
      // 1280x960 that is pixel 614400, the start of row 480.
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(rgba->pixels[pixel * 4 + k], c.colour[k], c.tolerance) << pixel << " " << k;
      }
    }

    const auto rgb = load_camera_picture(path);
    ASSERT_TRUE(rgb.has_value()) << rgb.error();
    EXPECT_FALSE(rgb->crop);
    EXPECT_EQ(rgb->width, c.width);
    EXPECT_EQ(rgb->height, c.height);
    ASSERT_EQ(rgb->rgb.size(), std::size_t{c.width} * c.height * 3);
    const std::size_t last = std::size_t{c.width} * c.height - 1;
    for (std::size_t k = 0; k < 3; ++k) {
      // The first pixel shows a wrong channel order, and the last one shows a step that drifts
      // along the rows.
      EXPECT_EQ(rgb->rgb[k], rgba->pixels[k]);
      EXPECT_EQ(rgb->rgb[last * 3 + k], rgba->pixels[last * 4 + k]);
    }
  }
  fs::remove_all(dir);
}

TEST(CameraStill, WhatIsNoPictureIsTold) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  const fs::path text = dir / "notes.txt";
  // These 11 bytes are one short of what picture_kind needs, so the length alone makes the file
  // Other.
  testing::write_bytes(text, {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'});
  const fs::path cut = dir / "cut.webp";
  auto webp = testing::solid_webp(64, 64, 1, 2, 3, 255);
  // Twenty bytes keep the RIFF and WEBP marks, so the file still counts as WebP, but end after the
  // first chunk's header, before the sides can be read.
  webp.resize(20);
  testing::write_bytes(cut, webp);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {text, "it is no PNG, JPEG or WebP picture"},
      {dir / "missing.png", "it cannot be read"},
      {cut, "its WebP header is damaged"},
  };
  for (const auto& [path, why] : cases) {
    const auto picture = load_camera_picture(path);
    ASSERT_FALSE(picture.has_value()) << path;
    EXPECT_EQ(picture.error(), "could not open " + path.string() + ", " + why);
  }
  fs::remove_all(dir);
}

TEST(CameraStill, AStillPictureIsTheSameWhateverTheCameraDoes) {
  StillPicture still(core::services::HostPicture{.rgb = {1, 2, 3}, .width = 1, .height = 1});
  const auto first = still.picture();
  still.set_active(true);
  still.set_active(false);
  // Compares the pointers, so the same shared picture must come back and not an equal copy.
  EXPECT_EQ(still.picture(), first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rgb, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(CameraStill, TheSettingsChooseTheSource) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  const fs::path good = dir / "good.png";
  // Here the lowest byte, 0xFF, is red, which the check of rgb[0] below relies on.
  ASSERT_TRUE(testing::write_solid_png(good, 4, 2, 0xFF0000FF));
  const fs::path bad = dir / "bad.png";
  testing::write_bytes(bad, {'x'});
  using enum settings::CameraSource;

  const CameraChoice still = camera_source_for(Picture, good);
  ASSERT_NE(still.source, nullptr);
  EXPECT_FALSE(still.notice.has_value());
  const auto picture = still.source->picture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 4U);
  EXPECT_EQ(picture->rgb[0], 0xFF);

  const CameraChoice failed = camera_source_for(Picture, bad);
  // A file that fails to load gives no source, and the notice carries the loader's text unchanged.
  EXPECT_EQ(failed.source, nullptr);
  EXPECT_EQ(failed.notice,
            "could not open " + bad.string() + ", it is no PNG, JPEG or WebP picture");

  // Without a path there is no source, and with Nothing chosen even a good path is left unused.
  EXPECT_EQ(camera_source_for(Picture, std::nullopt).source, nullptr);
  EXPECT_EQ(camera_source_for(Nothing, good).source, nullptr);
  // A capture starts no reader until the title captures.
  const CameraChoice webcam = camera_source_for(Webcam, std::nullopt);
  ASSERT_NE(webcam.source, nullptr);
  EXPECT_EQ(webcam.source->picture(), nullptr);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor::camera
