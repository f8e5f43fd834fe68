// Colour-buffer formats: exhaustive round trips and the layouts of each format.
#include "velmor-gpu/src/format.hpp"

#include <gtest/gtest.h>

#include <array>

#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::gpu {
namespace {

// Checks the pixel conversions in both directions. Round trips over each stored pattern of the
// narrow formats and Rgb8 show that no bit is lost, but they would also pass if decoding and
// encoding shared a mistake, such as red and blue swapped. The layout table therefore pins
// decoding to written-out colours, and the last tests cover the register codes and how encoding
// narrows a channel.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return pack_rgba(r, g, b, a);
}

// Decoding then encoding gives back every stored pattern; later bytes stay untouched.
TEST(ColorFormat, EveryStoredPixelSurvivesARoundTrip) {
  for (const auto format : {ColorFormat::Rgb565, ColorFormat::Rgb5A1, ColorFormat::Rgba4}) {
    SCOPED_TRACE(fmt::format("{}", format));
    for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
      const std::array<std::uint8_t, 2> stored = {static_cast<std::uint8_t>(w),
                                                  static_cast<std::uint8_t>(w >> 8)};
      // The third byte is a guard: a two-byte encode that writes too far would overwrite 0xEE.
      std::array<std::uint8_t, 3> out = {0, 0, 0xEE};
      encode_color(format, decode_color(format, stored), out);
      ASSERT_EQ(out[0], stored[0]) << w;
      ASSERT_EQ(out[1], stored[1]) << w;
      ASSERT_EQ(out[2], 0xEE);
    }
  }
  // This runs 16,777,216 times, so plain comparisons stand in for an assertion on each byte.
  for (std::uint32_t w = 0; w <= 0xFFFFFF; ++w) {
    const std::array<std::uint8_t, 3> stored = {static_cast<std::uint8_t>(w),
                                                static_cast<std::uint8_t>(w >> 8),
                                                static_cast<std::uint8_t>(w >> 16)};
    std::array<std::uint8_t, 4> out = {0, 0, 0, 0xEE};
    const auto colour = decode_color(ColorFormat::Rgb8, stored);
    // Encoding Rgb8 drops alpha, so the byte comparison below could not notice a wrong one; it has
    // to be checked on the decoded colour.
    if (colour >> 24 != 255) FAIL() << "Rgb8 alpha " << w;
    encode_color(ColorFormat::Rgb8, colour, out);
    if (out[0] != stored[0] || out[1] != stored[1] || out[2] != stored[2] || out[3] != 0xEE) {
      FAIL() << "Rgb8 " << w;
    }
  }
}

TEST(ColorFormat, Layouts) {
  struct Case {
    ColorFormat format;
    std::array<std::uint8_t, 4> bytes;
    std::uint32_t colour;
  };
  // Formats shorter than four bytes leave the rest of the array zero, which decoding does not
  // read. The bytes 0x21, 0x43 form the word 0x4321, whose digits 4, 3, 2, 1 widen to 0x44, 0x33,
  // 0x22, 0x11 from red to alpha.
  const Case cases[] = {
      {ColorFormat::Rgb565, {0xFF, 0xFF}, rgba(255, 255, 255, 255)},
      {ColorFormat::Rgb565, {0x00, 0x00}, rgba(0, 0, 0, 255)},
      {ColorFormat::Rgb565, {0x1F, 0x00}, rgba(0, 0, 255, 255)},
      {ColorFormat::Rgb565, {0xE0, 0x07}, rgba(0, 255, 0, 255)},
      {ColorFormat::Rgb5A1, {0x01, 0x00}, rgba(0, 0, 0, 255)},
      {ColorFormat::Rgb5A1, {0xFE, 0xFF}, rgba(255, 255, 255, 0)},
      {ColorFormat::Rgba4, {0x21, 0x43}, rgba(0x44, 0x33, 0x22, 0x11)},
      {ColorFormat::Rgba8, {0x11, 0x22, 0x33, 0x44}, rgba(0x44, 0x33, 0x22, 0x11)},
      {ColorFormat::Rgb8, {0x01, 0x02, 0x03}, rgba(3, 2, 1, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:02X}", c.format, fmt::join(c.bytes, " ")));
    EXPECT_EQ(decode_color(c.format, c.bytes), c.colour);
  }
}

TEST(ColorFormat, RegisterCodes) {
  EXPECT_EQ(color_format_from_code(0), ColorFormat::Rgba8);
  EXPECT_EQ(color_format_from_code(3), ColorFormat::Rgb5A1);
  for (const std::uint32_t code : {4u, 5u, 6u, 7u})
    EXPECT_EQ(color_format_from_code(code), ColorFormat::Rgba4);
  EXPECT_EQ(color_format_from_code(8 + 2), ColorFormat::Rgb565);  // three bits only
}

TEST(ColorFormat, NarrowingKeepsTheTopBits) {
  std::array<std::uint8_t, 2> out{};
  encode_color(ColorFormat::Rgb565, rgba(0x0F, 0, 0, 0), out);
  EXPECT_EQ(out[1] >> 3, 1);  // 0x0F >> 3, not rounded to 2
  for (std::uint32_t a = 0; a < 256; ++a) {
    encode_color(ColorFormat::Rgb5A1, rgba(0, 0, 0, a), out);
    ASSERT_EQ(out[0] & 1, a >= 128 ? 1 : 0) << a;
  }
  // Rgb8 writes three bytes, blue first, so the fourth must still be 9 afterwards.
  std::array<std::uint8_t, 4> rgb8 = {9, 9, 9, 9};
  encode_color(ColorFormat::Rgb8, rgba(3, 2, 1, 255), rgb8);
  EXPECT_EQ(rgb8, (std::array<std::uint8_t, 4>{1, 2, 3, 9}));
}

}  // namespace
}  // namespace velmor::gpu
