// Texture hashes: where stored texels land in the upload layout, each format's upload texel, the
// pack palette of ETC1, and the sizes that have no upload hash.
#include "velmor-gpu/src/pack/texture_hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::pack {
namespace {

// The four upload bytes at (column, row) of an 8-wide upload buffer of S bytes a texel.
std::vector<std::uint8_t> upload_at(const std::vector<std::uint8_t>& upload, std::size_t s,
                                    std::size_t column, std::size_t row) {
  const auto at = upload.begin() + static_cast<std::ptrdiff_t>((row * 8 + column) * s);
  return {at, at + static_cast<std::ptrdiff_t>(s)};
}

TEST(TextureHash, RgbaTexelsLandUntiledBottomRowFirst) {
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> upload;
  const auto hash = texture_hash(HashKind::Uploaded, bytes, 0, 8, 8, upload);
  ASSERT_TRUE(hash);
  ASSERT_EQ(upload.size(), 256u);
  EXPECT_EQ(*hash, base::city_hash64(upload));
  EXPECT_EQ(upload_at(upload, 4, 0, 7), (std::vector<std::uint8_t>{0, 1, 2, 3}));  // texel 0
  EXPECT_EQ(upload_at(upload, 4, 7, 0), (std::vector<std::uint8_t>{252, 253, 254, 255}));
  // Texel 2 is (0, 1) of the tile: one row up.
  EXPECT_EQ(upload_at(upload, 4, 0, 6), (std::vector<std::uint8_t>{8, 9, 10, 11}));
  EXPECT_EQ(texture_hash(HashKind::Bytes, bytes, 0, 8, 8, upload), base::city_hash64(bytes));
}

TEST(TextureHash, UploadTexelOfEachFormat) {
  struct Case {
    std::uint32_t format;
    std::vector<std::uint8_t> first;  // the first stored bytes
    std::vector<std::uint8_t> texel0;
    std::vector<std::uint8_t> texel1;
  };
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4}, {5, 6, 7, 8}},
      {1, {1, 2, 3, 4, 5, 6}, {1, 2, 3}, {4, 5, 6}},
      {3, {1, 2, 3, 4}, {1, 2}, {3, 4}},
      {5, {1, 2, 3, 4}, {2, 2, 2, 1}, {4, 4, 4, 3}},
      {6, {1, 2, 3, 4}, {2, 1, 0, 255}, {4, 3, 0, 255}},
      {7, {9, 10}, {9, 9, 9, 255}, {10, 10, 10, 255}},
      {8, {9, 10}, {0, 0, 0, 9}, {0, 0, 0, 10}},
      {9, {0x3C, 0x10}, {51, 51, 51, 204}, {17, 17, 17, 0}},
      // 4-bit formats: the low nibble is the earlier texel.
      {10, {0x2F}, {255, 255, 255, 255}, {34, 34, 34, 255}},
      {11, {0x2F}, {0, 0, 0, 255}, {0, 0, 0, 34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::size_t bits = bits_per_texel(texture_format_from(c.format));
    std::vector<std::uint8_t> bytes(64 * bits / 8, 0);
    std::copy(c.first.begin(), c.first.end(), bytes.begin());
    std::vector<std::uint8_t> upload;
    ASSERT_TRUE(texture_hash(HashKind::Uploaded, bytes, c.format, 8, 8, upload));
    const std::size_t s = c.texel0.size();
    EXPECT_EQ(upload.size(), 64 * s);
    EXPECT_EQ(upload_at(upload, s, 0, 7), c.texel0);
    EXPECT_EQ(upload_at(upload, s, 1, 7), c.texel1);  // texel 1 is (1, 0)
  }
}

TEST(TextureHash, SizesWithoutAnUploadHash) {
  struct Case {
    std::uint32_t format, width, height;
    std::size_t bytes;
    bool uploaded;
  };
  const Case cases[] = {
      {0, 8, 8, 256, true},  {0, 16, 8, 256, false},  // 8 x 8 worth of bytes
      {0, 8, 8, 255, false}, {0, 12, 8, 384, false}, {0, 8, 12, 384, false},
      {10, 8, 8, 32, true},  {14, 8, 8, 256, false},
  };
  std::vector<std::uint8_t> scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.width << "x" << c.height);
    const std::vector<std::uint8_t> bytes(c.bytes, 0x5A);
    EXPECT_EQ(
        texture_hash(HashKind::Uploaded, bytes, c.format, c.width, c.height, scratch).has_value(),
        c.uploaded);
    // The byte hash needs only a known format.
    EXPECT_EQ(
        texture_hash(HashKind::Bytes, bytes, c.format, c.width, c.height, scratch).has_value(),
        c.format != 14);
  }
}

// A differential block: red base `red` with a 3-bit delta, green and blue 0, table codewords 0,
// every texel index 0 (modifier +2); sub-block 2 is the right half.
std::uint64_t differential_red(std::uint32_t red, std::uint32_t delta) {
  return std::uint64_t{red} << 59 | std::uint64_t{delta} << 56 | std::uint64_t{1} << 33;
}

void put_le64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (i * 8));
}

TEST(TextureHash, EtcBlocksThroughThePackPalette) {
  // Base 31 + 3 wraps to 34, widened to 0x18 (the sampler clamps to 31 and gets 255); plus 2.
  std::vector<std::uint8_t> bytes(32, 0);
  put_le64(bytes, 0, differential_red(31, 3));
  std::vector<std::uint8_t> upload;
  ASSERT_TRUE(texture_hash(HashKind::Uploaded, bytes, 12, 8, 8, upload));
  EXPECT_EQ(upload_at(upload, 4, 0, 7), (std::vector<std::uint8_t>{255, 2, 2, 255}));
  EXPECT_EQ(upload_at(upload, 4, 2, 7), (std::vector<std::uint8_t>{0x1A, 2, 2, 255}));
  EXPECT_EQ(decode_etc1_block(differential_red(31, 3))[2] & 0xFF, 255u);

  // ETC1A4: the alpha word first; blocks (0, 0), (4, 0), (0, 4), (4, 4) of the tile; the
  // block's texel i at x = i / 4, y = i % 4 with alpha nibble i.
  std::vector<std::uint8_t> alpha_bytes(64, 0);
  put_le64(alpha_bytes, 16, 0xA0);                         // block (4, 0): texel 1 = (0, 1)
  put_le64(alpha_bytes, 32 + 8, differential_red(31, 0));  // block (0, 4)
  put_le64(alpha_bytes, 48, std::uint64_t{0xF} << 16);     // block (4, 4): texel 4 = (1, 0)
  ASSERT_TRUE(texture_hash(HashKind::Uploaded, alpha_bytes, 13, 8, 8, upload));
  EXPECT_EQ(upload_at(upload, 4, 4, 6)[3], 170);
  EXPECT_EQ(upload_at(upload, 4, 4, 7)[3], 0);
  EXPECT_EQ(upload_at(upload, 4, 0, 3)[0], 255);  // row 8 - 1 - 4
  EXPECT_EQ(upload_at(upload, 4, 0, 7)[0], 2);
  EXPECT_EQ(upload_at(upload, 4, 5, 3)[3], 255);
  EXPECT_EQ(upload_at(upload, 4, 4, 3)[3], 0);

  // Short data: only whole blocks, the rest stays zero.
  std::vector<std::uint8_t> full(8 * 8 * 4, 0);
  EXPECT_EQ(decode_etc1_for_hash(std::span(bytes).first(15), full, 8, 8, false), 1u);
  EXPECT_EQ(full[(7 * 8 + 4) * 4 + 3], 0);  // block (4, 0) not decoded
  EXPECT_EQ(full[(7 * 8 + 0) * 4 + 3], 255);
}

}  // namespace
}  // namespace velmor::gpu::pack
