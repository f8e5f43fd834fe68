// From RGB frames to the title's bytes: flips, each effect against the colour model, both
// encodings and the crop of the trimming window.
#include "velmor-core/src/camera/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmor::core::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FlipFrame, EachCodeMovesThePixelsItNames) {
  // 2 x 2 pixels a, b / c, d, one byte value per pixel.
  const Bytes frame{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  const struct {
    std::uint8_t flip;
    Bytes expected;
  } cases[] = {
      {0, frame},
      {1, {2, 2, 2, 1, 1, 1, 4, 4, 4, 3, 3, 3}},
      {2, {3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}},
      {3, {4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1}},  // both diagonals swapped
      {7, frame},
  };
  for (const auto& c : cases) {
    Bytes out = frame;
    flip_frame(out, 2, 2, c.flip);
    EXPECT_EQ(out, c.expected) << int{c.flip};
  }
  // An odd row keeps its middle pixel; a zero-width frame is left alone.
  Bytes row{1, 0, 0, 2, 0, 0, 3, 0, 0};
  flip_frame(row, 3, 1, 3);
  EXPECT_EQ(row, (Bytes{3, 0, 0, 2, 0, 0, 1, 0, 0}));
  Bytes empty;
  flip_frame(empty, 0, 4, 3);
  EXPECT_TRUE(empty.empty());
}

// The colour model and the effects evaluated here, in floats as the camera does.
struct Model {
  float y, cb, cr;
};
Model model(float r, float g, float b, int effect) {
  const float y = (0.299f * r + 0.587f * g) + 0.114f * b;
  Model m{y, (b - y) * 0.564f + 128.0f, (r - y) * 0.713f + 128.0f};
  if (effect == 1) m.cb = m.cr = 128.0f;
  if (effect == 2 || effect == 5) m = {m.y, 114.0f, 144.0f};
  if (effect == 3) m = {255.0f - m.y, 255.0f - m.cb, 255.0f - m.cr};
  if (effect == 4) m.y = 255.0f - m.y;
  return m;
}
int byte_of(float v) {
  return static_cast<int>(std::clamp(std::round(v), 0.0f, 255.0f));
}

TEST(EncodeFrame, EachEffectOnOneColourFollowsTheModel) {
  constexpr std::uint8_t R = 200, G = 60, B = 30;
  const Bytes pixel{R, G, B};
  for (int effect = 0; effect <= 7; ++effect) {
    const auto e = static_cast<std::uint8_t>(effect);
    const Model m = model(R, G, B, effect);

    EXPECT_EQ(
        encode_yuv422(pixel, 1, 1, e),
        (Bytes{static_cast<std::uint8_t>(byte_of(m.y)), static_cast<std::uint8_t>(byte_of(m.cb)),
               static_cast<std::uint8_t>(byte_of(m.y)), static_cast<std::uint8_t>(byte_of(m.cr))}))
        << effect;

    int r = R, g = G, b = B;
    if (effect != 0) {
      r = byte_of(m.y + 1.402f * (m.cr - 128.0f));
      g = byte_of(m.y - 0.344f * (m.cb - 128.0f) - 0.714f * (m.cr - 128.0f));
      b = byte_of(m.y + 1.772f * (m.cb - 128.0f));
    }
    const int packed = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    EXPECT_EQ(encode_rgb565(pixel, e),
              (Bytes{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8)}))
        << effect;
  }
  // The effects really differ: grey loses the colour, inversion turns black white.
  EXPECT_EQ(encode_yuv422(pixel, 1, 1, 1)[1], 0x80);
  EXPECT_EQ(encode_yuv422(Bytes{0, 0, 0}, 1, 1, 3), (Bytes{0xFF, 0x7F, 0xFF, 0x7F}));
}

TEST(EncodeFrame, BlackAndWhiteInBothFormats) {
  const Bytes black(2 * 1 * 3, 0);
  const Bytes white(2 * 1 * 3, 255);
  EXPECT_EQ(encode_yuv422(black, 2, 1, 0), (Bytes{0x00, 0x80, 0x00, 0x80}));
  EXPECT_EQ(encode_yuv422(white, 2, 1, 0), (Bytes{0xFF, 0x80, 0xFF, 0x80}));
  EXPECT_EQ(encode_rgb565(black, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(encode_rgb565(white, 0), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // Pure red, green and blue land in their fields.
  EXPECT_EQ(encode_rgb565(Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}, 0),
            (Bytes{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}));
}

TEST(EncodeFrame, PairsRunFromTheLeftAndAnOddLastPixelPairsWithItself) {
  // 3 x 2: each row black, white, red.
  const Bytes row{0, 0, 0, 255, 255, 255, 255, 0, 0};
  Bytes frame = row;
  frame.insert(frame.end(), row.begin(), row.end());
  const Bytes out = encode_yuv422(frame, 3, 2, 0);
  ASSERT_EQ(out.size(), 2u * 4u * 2u);
  const Model red = model(255, 0, 0, 0);
  const Bytes red_pair{static_cast<std::uint8_t>(byte_of(red.y)),
                       static_cast<std::uint8_t>(byte_of((red.cb + red.cb) * 0.5f)),
                       static_cast<std::uint8_t>(byte_of(red.y)),
                       static_cast<std::uint8_t>(byte_of((red.cr + red.cr) * 0.5f))};
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(Bytes(out.begin() + r * 8, out.begin() + r * 8 + 4), (Bytes{0x00, 0x80, 0xFF, 0x80}));
    EXPECT_EQ(Bytes(out.begin() + r * 8 + 4, out.begin() + r * 8 + 8), red_pair);
  }
  // The chroma of a pair is the average of its two pixels.
  const Model blue = model(0, 0, 255, 0);
  const Bytes mixed = encode_yuv422(Bytes{255, 0, 0, 0, 0, 255}, 2, 1, 0);
  EXPECT_EQ(mixed[1], byte_of((red.cb + blue.cb) * 0.5f));
  EXPECT_EQ(mixed[3], byte_of((red.cr + blue.cr) * 0.5f));
}

TEST(CropRows, TakesTheWindowOfEachRow) {
  // 3 rows of 8 bytes (4 two-byte pixels), byte = row * 10 + column.
  Bytes buffer;
  for (std::uint8_t r = 0; r < 3; ++r) {
    for (std::uint8_t c = 0; c < 8; ++c) buffer.push_back(static_cast<std::uint8_t>(r * 10 + c));
  }
  EXPECT_EQ(crop_rows(buffer, 8, 1, 3, 1, 3), (Bytes{12, 13, 14, 15, 22, 23, 24, 25}));
  EXPECT_EQ(crop_rows(buffer, 8, 0, 4, 0, 1), (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
  // A stride shorter than the rows (odd-width YUV) reads on into the next; the buffer's end
  // bounds the last row.
  EXPECT_EQ(crop_rows(buffer, 6, 0, 4, 3, 4), (Bytes{22, 23, 24, 25, 26, 27}));
  EXPECT_EQ(crop_rows(buffer, 8, 2, 5, 2, 3), (Bytes{24, 25, 26, 27}));
}

}  // namespace
}  // namespace velmor::core::camera
