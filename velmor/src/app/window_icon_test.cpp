// The window icon decoded from JPEG pictures written by the test.
#include "velmor/src/app/window_icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace velmor::app {
namespace {

// A JPEG of one flat colour, so that lossy coding barely shifts it and a test may sample whichever
// pixel it likes.
std::vector<std::uint8_t> jpeg_of(int width, int height, std::uint8_t r, std::uint8_t g,
                                  std::uint8_t b) {
  std::vector<std::uint8_t> rgb;
  // Three bytes a pixel without row padding, as the encoder reads them: 24 x 16 gives 1152 bytes.
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  std::vector<std::uint8_t> out;
  // The encoder may hand over its output in several pieces, so each is appended. Its callback is a
  // plain function pointer, which rules out a capturing lambda; the vector travels through the
  // context pointer instead.
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
      },
      &out, width, height, 3, rgb.data(), 95);
  return out;
}

TEST(WindowIcon, AJpegBecomesOpaqueRgbaOfItsSize) {
  const auto jpeg = jpeg_of(24, 16, 200, 40, 10);
  ASSERT_FALSE(jpeg.empty());
  const auto icon = decode_window_icon(jpeg);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 24U);
  EXPECT_EQ(icon->height, 16U);
  ASSERT_EQ(icon->rgba.size(), 24U * 16U * 4U);
  // JPEG is lossy: near the colour written, alpha opaque.
  EXPECT_NEAR(icon->rgba[0], 200, 6);
  EXPECT_NEAR(icon->rgba[1], 40, 6);
  EXPECT_NEAR(icon->rgba[2], 10, 6);
  EXPECT_EQ(icon->rgba[3], 255);
  // The last byte is the alpha of the last pixel, so both ends of the picture are checked.
  EXPECT_EQ(icon->rgba.back(), 255);
}

TEST(WindowIcon, WhatDoesNotDecodeGivesNoIcon) {
  const auto whole = jpeg_of(24, 16, 1, 2, 3);
  // Begins as a JPEG does but ends before any picture data.
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 40);
  // Lacks the FF D8 marker that opens a JPEG.
  const std::vector<std::uint8_t> junk(300, 0x5A);
  EXPECT_FALSE(decode_window_icon({}).has_value());
  EXPECT_FALSE(decode_window_icon(cut).has_value());
  EXPECT_FALSE(decode_window_icon(junk).has_value());
  // Over 1024 pixels a side is no icon.
  EXPECT_FALSE(decode_window_icon(jpeg_of(1100, 2, 9, 9, 9)).has_value());
}

}  // namespace
}  // namespace velmor::app
