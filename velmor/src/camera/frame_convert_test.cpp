// Frames of every pixel format to RGB: values, the bytes each needs, and JPEG frames.
#include "velmor/src/camera/frame_convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/testing/camera/picture_writers_test_support.hpp"

namespace velmor::camera {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Checks the conversion from single pixels up to whole frames. The length test finds the exact
// size at which each raw format starts to convert, the pixel test uses tiny frames whose result
// can be worked out by hand, and the JPEG test shows that size and colour come from the picture
// inside the frame. Raw results are compared exactly, decoded JPEG colours within 6.
TEST(CameraConvert, YuvToRgbCoversTheVideoRange) {
  EXPECT_EQ(yuv_to_rgb(16, 128, 128), (Rgb{0, 0, 0}));
  EXPECT_EQ(yuv_to_rgb(235, 128, 128), (Rgb{255, 255, 255}));
  // 1.164 * (128 - 16) = 130.4, rounded to 130; neutral chroma adds nothing.
  EXPECT_EQ(yuv_to_rgb(128, 128, 128), (Rgb{130, 130, 130}));
  // Beyond the range: clamped, not wrapped.
  EXPECT_EQ(yuv_to_rgb(255, 255, 255), (Rgb{255, 125, 255}));
  // Luma is -18.6 here. Red and blue fall far below 0 and are clamped, while green gains 50.2 +
  // 104.1 from the negative chroma and ends at 135.6, so 136.
  EXPECT_EQ(yuv_to_rgb(0, 0, 0), (Rgb{0, 136, 0}));
}

struct LengthCase {
  std::string name;
  PixelFormat pixels;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t enough;  // the shortest frame converted
};

TEST(CameraConvert, EachFormatNeedsItsBytes) {
  // The odd sizes are the telling ones. YUYV 3x1 rounds up to two groups, 8 bytes. NV12 3x2 needs
  // 6 + 2 + 0 + 2 = 10 where 3n / 2 is 9, and 4x3 needs 20 where it is 18.
  const std::vector<LengthCase> cases = {
      {"YUYV: two bytes a pixel", PixelFormat::Yuyv, 4, 2, 16},
      {"YUYV 640x480", PixelFormat::Yuyv, 640, 480, 614'400},
      {"YUYV, odd count: the last group whole", PixelFormat::Yuyv, 3, 1, 8},
      {"NV12: 3n / 2", PixelFormat::Nv12, 4, 2, 12},
      {"NV12, odd height: past 3n / 2", PixelFormat::Nv12, 4, 3, 20},
      {"NV12, odd width: past 3n / 2 too", PixelFormat::Nv12, 3, 2, 10},
      {"GRAY", PixelFormat::Gray, 4, 2, 8},
      {"RGB", PixelFormat::Rgb, 4, 2, 24},
      {"BGR", PixelFormat::Bgr, 4, 2, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, because the frame below is built with `enough` bytes and would prove nothing if the
    // two differed.
    ASSERT_EQ(frame_bytes_needed(c.pixels, c.width, c.height), c.enough);
    CameraFrame frame{.width = c.width, .height = c.height, .pixels = c.pixels};
    frame.bytes.assign(c.enough, 128);
    const auto picture = frame_to_rgb(frame);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(picture->rgb.size(), std::size_t{c.width} * c.height * 3);
    // One byte less has to be refused, which shows that `enough` is the exact limit and not just a
    // sufficient length.
    frame.bytes.pop_back();
    EXPECT_FALSE(frame_to_rgb(frame).has_value());
  }
  // An odd-height NV12 frame of exactly 3n / 2 bytes would read past its end.
  const CameraFrame odd{.width = 4,
                        .height = 3,
                        .pixels = PixelFormat::Nv12,
                        .bytes = std::vector<std::uint8_t>(18, 128)};
  EXPECT_FALSE(frame_to_rgb(odd).has_value());
  // Needs 0 bytes and has 0, so the length check alone would accept it; the test for an empty
  // picture has to turn it down.
  const CameraFrame empty{.width = 0, .height = 480, .pixels = PixelFormat::Gray};
  EXPECT_FALSE(frame_to_rgb(empty).has_value());
}

// An empty `rgb` stands for the one case whose pixels are computed in the test body instead of
// listed.
struct PixelCase {
  std::string name;
  CameraFrame frame;
  std::vector<std::uint8_t> rgb;
};

TEST(CameraConvert, EachFormatPutsItsPixelsInPlace) {
  const std::vector<PixelCase> cases = {
      {"YUYV: Y0 U Y1 V", {2, 1, PixelFormat::Yuyv, {16, 128, 235, 128}}, {0, 0, 0, 255, 255, 255}},
      {"NV12: chroma shared by 2x2 pixels",
       {2, 2, PixelFormat::Nv12, {16, 235, 235, 16, 128, 128}},
       {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
      {"NV12: each pair of rows its own chroma row",
       {2, 4, PixelFormat::Nv12, {235, 235, 235, 235, 235, 235, 235, 235, 128, 128, 90, 240}},
       {}},
      {"GRAY", {2, 1, PixelFormat::Gray, {7, 200}}, {7, 7, 7, 200, 200, 200}},
      {"RGB", {1, 1, PixelFormat::Rgb, {1, 2, 3}}, {1, 2, 3}},
      {"BGR reversed", {2, 1, PixelFormat::Bgr, {1, 2, 3, 4, 5, 6}}, {3, 2, 1, 6, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = frame_to_rgb(c.frame);
    ASSERT_TRUE(picture.has_value());
    if (!c.rgb.empty()) {
      EXPECT_EQ(picture->rgb, c.rgb);
      continue;
    }
    // Rows 0 and 1 grey-white, rows 2 and 3 coloured by the second chroma pair.
    const Rgb white = yuv_to_rgb(235, 128, 128);
    // Rows 2 and 3 take their chroma from 8 + 2 * (2 / 2) = 10, the pair 90, 240. That gives about
    // 255, 179, 178, clearly apart from white, so a wrong chroma row shows.
    const Rgb tinted = yuv_to_rgb(235, 90, 240);
    // The picture is two pixels wide, so the first four pixels are rows 0 and 1.
    for (std::size_t i = 0; i < 8; ++i) {
      const Rgb& want = i < 4 ? white : tinted;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), picture->rgb.begin() + i * 3)) << i;
    }
  }
}

TEST(CameraConvert, JpegFramesDecodeWithOrWithoutTheirHuffmanTables) {
  const auto jpeg = testing::solid_jpeg(32, 16, 200, 40, 10);
  const auto bare = testing::without_huffman_tables(jpeg);
  // Makes sure that the helper really took something out; otherwise both rounds below would decode
  // the same bytes.
  ASSERT_LT(bare.size(), jpeg.size());
  // Neither format has a byte count, so both take the decoder's path and must give the same
  // result.
  for (const auto pixels : {PixelFormat::Mjpeg, PixelFormat::Other}) {
    for (const auto* bytes : {&jpeg, &bare}) {
      // The JPEG's own size counts, whatever the frame says.
      const CameraFrame frame{.width = 640, .height = 480, .pixels = pixels, .bytes = *bytes};
      const auto picture = frame_to_rgb(frame);
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ(picture->width, 32U);
      EXPECT_EQ(picture->height, 16U);
      ASSERT_EQ(picture->rgb.size(), 32U * 16U * 3U);
      EXPECT_NEAR(picture->rgb[0], 200, 6);
      EXPECT_NEAR(picture->rgb[1], 40, 6);
      EXPECT_NEAR(picture->rgb[2], 10, 6);
    }
  }
  // A decoder error has to come back as an empty result. libjpeg's default error handler would end
  // the process instead, which is why decode_jpeg installs its own.
  const CameraFrame garbage{.width = 2,
                            .height = 2,
                            .pixels = PixelFormat::Mjpeg,
                            .bytes = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}};
  EXPECT_FALSE(frame_to_rgb(garbage).has_value());
}

}  // namespace
}  // namespace velmor::camera
