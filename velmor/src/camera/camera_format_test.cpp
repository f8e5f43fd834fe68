// The choice of the camera's format and its text form.
#include "velmor/src/camera/camera_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::camera {
namespace {

// Checks the format choice and the text form on small hand-made lists. Each choice case names the
// winner by its index, or none, and the cases single out size, rank, rate and list order in turn.
constexpr std::uint32_t H264 = 0x34363248;

CameraFormat entry(std::uint32_t w, std::uint32_t h, PixelFormat pixels, double fps,
                   std::uint32_t fourcc = 0) {
  return {.width = w, .height = h, .pixels = pixels, .fps = fps, .fourcc = fourcc};
}

struct ChoiceCase {
  std::string name;
  std::vector<CameraFormat> formats;
  std::optional<std::size_t> chosen;  // index into formats
};

TEST(CameraFormatChoice, NearestSizeThenRankThenRate) {
  using enum PixelFormat;
  // In the tie case 800x600 and 480x360 are both 160 + 120 = 280 away from 640x480, with the same
  // rank and rate, so only the order is left to decide. In the rate case 60 is 30 off and 25 only
  // 5 off.
  const std::vector<ChoiceCase> cases = {
      {"the size decides first, then the format's rank",
       {entry(1280, 720, Yuyv, 30), entry(640, 480, Mjpeg, 30), entry(640, 480, Yuyv, 15)},
       2},
      {"the rank before the rate",
       {entry(640, 480, Gray, 30), entry(640, 480, Nv12, 5), entry(640, 480, Bgr, 30)},
       1},
      {"the rate nearest 30", {entry(320, 240, Rgb, 60), entry(320, 240, Rgb, 25)}, 1},
      {"a full tie keeps the earlier entry",
       {entry(800, 600, Yuyv, 30), entry(480, 360, Yuyv, 30), entry(800, 600, Yuyv, 30)},
       0},
      {"unknown formats are never chosen",
       {entry(640, 480, Other, 30, H264), entry(1920, 1080, Yuyv, 30)},
       1},
      {"only unknown formats: none", {entry(640, 480, Other, 30, H264)}, std::nullopt},
      {"no formats: none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose_camera_format(c.formats);
    // Fatal, so that an empty choice is not dereferenced below.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(*chosen, c.formats[*c.chosen]);
    }
  }
}

TEST(CameraFormatChoice, DescribesFormats) {
  EXPECT_EQ(describe_format(entry(640, 480, PixelFormat::Yuyv, 30)), "640x480 YUYV at 30 fps");
  EXPECT_EQ(describe_format(entry(1280, 720, PixelFormat::Mjpeg, 7.5)),
            "1280x720 MJPEG at 7.5 fps");
  // A rate of 0 leaves out the "at ... fps" part, and the name comes from the code's bytes: 0x48,
  // 0x32, 0x36, 0x34 read as H264.
  EXPECT_EQ(describe_format(entry(320, 240, PixelFormat::Other, 0, H264)), "320x240 H264");
}

}  // namespace
}  // namespace velmor::camera
