// Texture decoding on small textures built here: every format through a reference decoder
// written from the layout rules, the tile path against the texel path, and ETC1 blocks against
// a decoder working on the block's big-endian bytes.
#include "velmor-gpu/src/texture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>
#include <vector>

#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::gpu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the texture decoders against slow, plain reference code that works each texel out on its
// own. Seeded random bytes go through decode_texture and texel_at, and both results are compared
// with reference_texel, which finds the tile, the Morton index and the bytes, and hands ETC blocks
// to reference_etc1. Fixed cases with values worked by hand cover the layouts without the
// reference. The remaining tests cover the limits: short data, narrow textures, refused tiles,
// oversized sides and cache keys.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low 8 bits of one draw.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

constexpr TextureFormat ALL[] = {
    TextureFormat::Rgba8, TextureFormat::Rgb8,   TextureFormat::Rgba5551, TextureFormat::Rgb565,
    TextureFormat::Rgba4, TextureFormat::La8,    TextureFormat::Hilo8,    TextureFormat::L8,
    TextureFormat::A8,    TextureFormat::La4,    TextureFormat::L4,       TextureFormat::A4,
    TextureFormat::Etc1,  TextureFormat::Etc1A4, TextureFormat::Unknown,
};

// ETC1 from the block's bytes in the order of the ETC1 format (most significant first).
std::uint32_t reference_etc1(std::uint64_t word, std::optional<std::uint64_t> alpha, int x, int y) {
  std::array<int, 8> be{};
  // Byte 0 is the top one: i = 0 shifts by 56 and i = 7 by 0.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<int>((word >> (56 - 8 * i)) & 0xFF);
  const bool diff = (be[3] & 2) != 0;
  const bool flip = (be[3] & 1) != 0;
  const int table[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                           {18, 60}, {24, 80}, {33, 106}, {47, 183}};
  // The flip bit splits the block into a top and a bottom half; without it the halves are left and
  // right. Each half has its own base colour and table row.
  const bool second = flip ? y >= 2 : x >= 2;
  const int cw = second ? (be[3] >> 2) & 7 : (be[3] >> 5) & 7;
  int base[3];
  for (int c = 0; c < 3; ++c) {
    if (diff) {
      int v = be[c] >> 3;
      if (second) {
        int d = be[c] & 7;
        // The delta is a 3-bit two's complement number: 3 stays 3, 4 becomes -4 and 7 becomes -1.
        if (d >= 4) d -= 8;
        v = std::clamp(v + d, 0, 31);
      }
      // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and
      // 16 becomes 132.
      base[c] = (v << 3) | (v >> 2);
    } else {
      const int v = second ? be[c] & 15 : be[c] >> 4;
      // Multiplying by 17 doubles the nibble, so 0xA becomes 0xAA and 15 becomes 255.
      base[c] = v * 17;
    }
  }
  // Index bits run down the columns, not along the rows: texel (1, 2) is bit 6 of both 16-bit
  // halves.
  const int p = x * 4 + y;
  const int msb = ((be[4] << 8 | be[5]) >> p) & 1;
  const int lsb = ((be[6] << 8 | be[7]) >> p) & 1;
  // The low index bit picks the small or the large step and the high bit its sign, so row 0 gives
  // 2, 8, -2 and -8 for indices 0 to 3.
  const int magnitude = table[cw][lsb];
  const int m = msb ? -magnitude : magnitude;
  auto ch = [&](int c) { return static_cast<std::uint32_t>(std::clamp(base[c] + m, 0, 255)); };
  const std::uint32_t a =
      alpha ? static_cast<std::uint32_t>((*alpha >> (x * 16 + y * 4)) & 15) * 17 : 255;
  return rgba(ch(0), ch(1), ch(2), a);
}

std::uint64_t le64(const Bytes& d, std::size_t at) {
  std::uint64_t v = 0;
  // Goes from the last byte to the first, which leaves the byte at `at` in the lowest 8 bits.
  for (int i = 7; i >= 0; --i) v = v << 8 | d[at + static_cast<std::size_t>(i)];
  return v;
}

// Texel (x, y) from the layout rules, written without the decoder's tables.
std::uint32_t reference_texel(const Bytes& d, TextureFormat f, std::uint32_t width, std::uint32_t x,
                              std::uint32_t y) {
  std::uint32_t i = 0;
  // Interleaves the coordinate bits, x in the even places and y in the odd ones: (3, 1) sets bits
  // 0, 2 and 1, which is index 7.
  for (int bit = 0; bit < 3; ++bit) {
    i |= ((x % 8 >> bit) & 1) << (2 * bit);
    i |= ((y % 8 >> bit) & 1) << (2 * bit + 1);
  }
  if (f == TextureFormat::Etc1 || f == TextureFormat::Etc1A4) {
    // At least one tile per row, or in a texture under 8 texels wide every row of tiles would
    // start at tile 0 again.
    const std::size_t tiles_per_row = std::max<std::uint32_t>(width / 8, 1);
    const std::size_t tile = (y / 8) * tiles_per_row + x / 8;
    // Blocks run left to right and then down, so texel (5, 6) of a tile lies in block 3.
    const std::size_t block = tile * 4 + (y / 4 % 2) * 2 + x / 4 % 2;
    const std::size_t size = f == TextureFormat::Etc1 ? 8 : 16;
    // A texel needs its whole block, so a block cut short by the end of the data gives 0 for all
    // 16 texels.
    if ((block + 1) * size > d.size()) return 0;
    if (f == TextureFormat::Etc1)
      return reference_etc1(le64(d, block * 8), std::nullopt, x % 4, y % 4);
    // The alpha word comes first in the 16 bytes and the colour word 8 bytes later.
    return reference_etc1(le64(d, block * 16 + 8), le64(d, block * 16), x % 4, y % 4);
  }
  // Unlike ETC there is no minimum here: below 8 texels wide, width / 8 is 0 and lower rows of
  // tiles read the first tile again.
  const std::size_t tile = (y / 8) * (width / 8) + x / 8;
  if (f == TextureFormat::L4 || f == TextureFormat::A4) {
    // A tile of 64 nibbles takes 32 bytes, and an even Morton index is the low nibble of its byte.
    const std::size_t at = tile * 32 + i / 2;
    if (at >= d.size()) return 0;
    const std::uint32_t v = (i % 2 == 0 ? d[at] & 15 : d[at] >> 4) * 17u;
    return f == TextureFormat::A4 ? rgba(0, 0, 0, v) : rgba(v, v, v, 255);
  }
  const std::size_t bpt = bits_per_texel(f) / 8;
  const std::size_t at = bpt * (tile * 64 + i);
  // A texel with only some of its bytes present counts as missing.
  if (at + bpt > d.size()) return 0;
  const std::uint32_t b0 = d[at];
  const std::uint32_t b1 = bpt > 1 ? d[at + 1] : 0;
  const std::uint32_t w = b0 | b1 << 8;
  auto w5 = [](std::uint32_t v) { return v << 3 | v >> 2; };
  switch (f) {
    case TextureFormat::Rgba8:
      // The bytes lie in the order alpha, blue, green, red.
      return rgba(d[at + 3], d[at + 2], b1, b0);
    case TextureFormat::Rgb8:
      return rgba(d[at + 2], b1, b0, 255);
    case TextureFormat::Rgba5551:
      // From the top bit down: five bits each of red, green and blue, then one alpha bit that
      // becomes 0 or 255.
      return rgba(w5(w >> 11), w5(w >> 6 & 31), w5(w >> 1 & 31), (w & 1) * 255);
    case TextureFormat::Rgb565:
      // Green has 6 bits and widens by its own rule: 63 gives 255 and 32 gives 130.
      return rgba(w5(w >> 11), (w >> 5 & 63) << 2 | (w >> 5 & 63) >> 4, w5(w & 31), 255);
    case TextureFormat::Rgba4:
      return rgba((b1 >> 4) * 17, (b1 & 15) * 17, (b0 >> 4) * 17, (b0 & 15) * 17);
    case TextureFormat::La8:
      return rgba(b1, b1, b1, b0);
    case TextureFormat::Hilo8:
      return rgba(0, b1, b0, 255);
    case TextureFormat::L8:
      return rgba(b0, b0, b0, 255);
    case TextureFormat::A8:
      return rgba(0, 0, 0, b0);
    case TextureFormat::La4:
      return rgba((b0 >> 4) * 17, (b0 >> 4) * 17, (b0 >> 4) * 17, (b0 & 15) * 17);
    default:
      return 0;
  }
}

std::size_t texture_bytes(TextureFormat f, std::uint32_t w, std::uint32_t h) {
  // Widens to size_t before multiplying and divides last, so that 4-bit formats count half bytes:
  // 16x16 texels give 128 bytes.
  return std::size_t{bits_per_texel(f)} * w * h / 8;
}

// Row-major like decode_texture, so the two vectors compare directly.
std::vector<std::uint32_t> per_texel(const Bytes& d, TextureFormat f, std::uint32_t w,
                                     std::uint32_t h) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(texel_at(d, f, w, x, y));
  }
  return out;
}

TEST(Texture, EveryFormatMatchesTheReferenceOnBothPaths) {
  for (const auto f : ALL) {
    SCOPED_TRACE(fmt::format("{}", f));
    // Exactly enough data for four tiles, two across and two down, so a mistake in placing tiles
    // by row or by column shows up.
    const Bytes d = random_bytes(texture_bytes(f, 16, 16), static_cast<std::uint32_t>(f) + 1);
    const auto tiled = decode_texture(d, f, 16, 16);
    ASSERT_TRUE(tiled);
    ASSERT_EQ(tiled->size(), 256u);
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) {
        const auto want = reference_texel(d, f, 16, x, y);
        ASSERT_EQ(texel_at(d, f, 16, x, y), want) << x << "," << y;
        ASSERT_EQ((*tiled)[y * 16 + x], want) << x << "," << y;
      }
    }
  }
}

TEST(Texture, TruncatedAndOddSizedTexturesTakeTheTexelPath) {
  for (const auto f : ALL) {
    SCOPED_TRACE(fmt::format("{}", f));
    // 16x12: not a multiple of 8 high; the first 8 rows equal what the tile path gives.
    const Bytes d = random_bytes(texture_bytes(f, 16, 16), 7);
    // A tile's place depends on the width and not the height, so data made for 16 rows also serves
    // 12.
    const auto odd = decode_texture(d, f, 16, 12);
    const auto full = decode_texture(d, f, 16, 16);
    ASSERT_TRUE(odd && full);
    ASSERT_EQ(odd->size(), 16u * 12);
    EXPECT_TRUE(std::equal(odd->begin(), odd->begin() + 16 * 8, full->begin()));

    // One byte short of the whole texture: texels with all their bytes decode, the rest are 0.
    Bytes short_data(d.begin(), d.end() - 1);
    // The loss depends on the format: one missing byte costs Rgba8 the texel (15, 15), L4 the two
    // texels sharing that byte, and Etc1 its whole last block.
    const auto cut = decode_texture(short_data, f, 16, 16);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, per_texel(short_data, f, 16, 16));
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) {
        ASSERT_EQ((*cut)[y * 16 + x], reference_texel(short_data, f, 16, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(Texture, TexelLayouts) {
  struct Case {
    TextureFormat format;
    Bytes data;
    std::uint32_t x, y, texel;
  };
  // At width 8 these coordinates all fall in tile 0, so the Morton index alone picks the bytes. L8
  // texel (2, 0) has index 4 and reads byte 4; Rgb565 texel (1, 0) needs bytes 2 and 3, and only
  // three bytes exist.
  const Case cases[] = {
      // L4: texel (1, 0) is the high nibble of byte 0, (0, 1) the low nibble of byte 1.
      {TextureFormat::L4, {0x5A, 0x03}, 1, 0, rgba(0x55, 0x55, 0x55, 255)},
      {TextureFormat::L4, {0x5A, 0x03}, 0, 1, rgba(0x33, 0x33, 0x33, 255)},
      {TextureFormat::A4, {0x5A}, 0, 0, rgba(0, 0, 0, 0xAA)},
      {TextureFormat::Hilo8, {0x12, 0x34}, 0, 0, rgba(0, 0x34, 0x12, 255)},
      {TextureFormat::A8, {0x80}, 0, 0, rgba(0, 0, 0, 0x80)},
      {TextureFormat::La4, {0x5A}, 0, 0, rgba(0x55, 0x55, 0x55, 0xAA)},
      {TextureFormat::Rgba4, {0x21, 0x43}, 0, 0, rgba(0x44, 0x33, 0x22, 0x11)},
      {TextureFormat::Unknown, {1, 2, 3, 4}, 0, 0, 0},
      {texture_format_from(20), {1, 2, 3, 4}, 0, 0, 0},
      // Morton index 2 is texel (1, 0)... of a 1-byte format: x1 goes to bit 2.
      {TextureFormat::L8, {0, 1, 2, 3, 4, 5}, 2, 0, rgba(4, 4, 4, 255)},
      {TextureFormat::L8, {0, 1, 2, 3, 4, 5}, 0, 1, rgba(2, 2, 2, 255)},
      // Beyond the data: 0.
      {TextureFormat::Rgb565, {1, 2, 3}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} ({}, {})", c.format, c.x, c.y));
    EXPECT_EQ(texel_at(c.data, c.format, 8, c.x, c.y), c.texel);
  }
  // A texture narrower than 8 texels: other formats have no tiles per row, ETC has one.
  const Bytes etc = random_bytes(32, 3);
  EXPECT_EQ(texel_at(etc, TextureFormat::Etc1, 4, 1, 6),
            reference_texel(etc, TextureFormat::Etc1, 4, 1, 6));
  // The block is found by hand here, apart from the reference's tile arithmetic: row 6 lies in
  // block 2, at byte 16, and is row 2 of that block.
  EXPECT_EQ(texel_at(etc, TextureFormat::Etc1, 4, 1, 6),
            reference_etc1(le64(etc, 16), std::nullopt, 1, 2));
}

TEST(Texture, Etc1BlocksAgainstTheReference) {
  std::mt19937_64 rng(11);
  for (int n = 0; n < 2000; ++n) {
    const std::uint64_t colour = rng();
    const std::uint64_t alpha = rng();
    const auto plain = decode_etc1_block(colour);
    const auto with_alpha = decode_etc1_block(colour, alpha);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        ASSERT_EQ(plain[static_cast<std::size_t>(y * 4 + x)],
                  reference_etc1(colour, std::nullopt, x, y));
        ASSERT_EQ(with_alpha[static_cast<std::size_t>(y * 4 + x)],
                  reference_etc1(colour, alpha, x, y));
      }
    }
  }
}

// Differential block, red base 31 and delta +3: the decoder clamps sub-block 2 to 31 (255);
// the pack palette wraps 34 and keeps the low 8 bits of its widening (0x18).
TEST(Texture, PackPaletteWrapsWhereTheDecoderClamps) {
  // Red's base fills bits 59-63 and its delta bits 56-58.
  const std::uint64_t red = (31ull << 59) | (3ull << 56);
  const std::uint64_t colour = red | (1ull << 33);  // differential, no flip, codeword 0, index 0
  const auto decoded = decode_etc1_block(colour);
  const auto pack = decode_etc1_block_for_pack(colour);
  // Column 2 is sub-block 2; index 0 adds 2.
  EXPECT_EQ(decoded[2] & 0xFF, 255u);
  // 34 widens to 0x118, whose low 8 bits are 0x18; codeword 0 then adds 2.
  EXPECT_EQ(pack[2] & 0xFF, 0x18u + 2);
  // Sub-block 1 and blocks within range agree.
  EXPECT_EQ(decoded[0], pack[0]);
  std::mt19937_64 rng(5);
  for (int n = 0; n < 500; ++n) {
    // Clearing bit 33 selects individual mode, which has no delta and so nothing to wrap or clamp:
    // both decoders must agree on every texel.
    const std::uint64_t individual = rng() & ~(1ull << 33);
    EXPECT_EQ(decode_etc1_block(individual), decode_etc1_block_for_pack(individual));
  }
}

// The refused calls share one marked buffer, so a single check at the end catches a write by any
// of them. The short sources are one byte under a tile: 256 bytes for Rgba8, 32 for Etc1 and 64
// for Etc1A4.
TEST(Texture, DecodeTileDeclinesWithoutWriting) {
  std::vector<std::uint32_t> out(8 * 8, 0xDEADBEEF);
  const Bytes d = random_bytes(256, 1);
  EXPECT_FALSE(decode_tile(d, TextureFormat::L4, out, 8, 0, 0));
  EXPECT_FALSE(decode_tile(d, TextureFormat::A4, out, 8, 0, 0));
  EXPECT_FALSE(decode_tile(Bytes(d.begin(), d.begin() + 255), TextureFormat::Rgba8, out, 8, 0, 0));
  EXPECT_FALSE(decode_tile(Bytes(d.begin(), d.begin() + 31), TextureFormat::Etc1, out, 8, 0, 0));
  EXPECT_FALSE(decode_tile(Bytes(d.begin(), d.begin() + 63), TextureFormat::Etc1A4, out, 8, 0, 0));
  // The last texel would land at 7 * 8 + 1 + 7 = 64, just past the 64 texels held.
  EXPECT_FALSE(decode_tile(d, TextureFormat::Rgba8, out, 8, 1, 0));  // past the output
  EXPECT_FALSE(decode_tile(d, TextureFormat::Rgba8, out, 8, 0, 1));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t t) { return t == 0xDEADBEEF; }));
  std::vector<std::uint32_t> wide(16 * 8, 0);
  // Fits exactly, the last texel landing at index 127 of 128. This call succeeds only while
  // VELMOR_PER_TEXEL_TEXTURES is off.
  EXPECT_TRUE(decode_tile(d, TextureFormat::Etc1A4, wide, 16, 8, 0));
  EXPECT_EQ(wide[7 * 16 + 8 + 7], reference_texel(d, TextureFormat::Etc1A4, 8, 7, 7));
  EXPECT_EQ(wide[0], 0u);  // left of x0 untouched
}

TEST(Texture, SizesAreBoundedBeforeAllocating) {
  const Bytes d(16);
  // In 32 bits the product of these sides wraps to 1, so the sides themselves must be checked.
  EXPECT_FALSE(decode_texture(d, TextureFormat::Rgba8, 0xFFFF'FFFF, 0xFFFF'FFFF));
  EXPECT_FALSE(decode_texture(d, TextureFormat::Rgba8, MAX_TEXTURE_SIDE + 1, 1));
  // A side of zero is no error and gives an empty texture.
  const auto empty = decode_texture(d, TextureFormat::Rgba8, 0, 8);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Texture, FormatNamesAndKeys) {
  EXPECT_EQ(fmt::format("{}", texture_format_from(14)), "Unknown(14)");
  EXPECT_EQ(fmt::format("{}", texture_format_from(31)), "Unknown(31)");
  EXPECT_EQ(fmt::format("{}", TextureFormat::Etc1A4), "Etc1A4");
  EXPECT_EQ(fmt::format("{}", ColorFormat::Rgb5A1), "Rgb5A1");
  EXPECT_EQ(fmt::format("{}", SurfaceFormat{DepthFormat{3}}), "Depth(3)");
  EXPECT_EQ(fmt::format("{}", SurfaceFormat{ColorFormat::Rgb565}), "Color(Rgb565)");

  const TextureKey a{0x18000000, 64, 32, TextureFormat::Etc1, 2};
  TextureKey b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(TextureKeyHash{}(a), TextureKeyHash{}(b));
  b.scale = 3;
  EXPECT_NE(a, b);
  const TextureKey u14{0, 8, 8, texture_format_from(14), 1};
  const TextureKey u20{0, 8, 8, texture_format_from(20), 1};
  // Equality compares the number kept, the hash only the variant. The two keys collide, which a
  // hash set allows, and both stay in it.
  EXPECT_NE(u14, u20);
  EXPECT_EQ(TextureKeyHash{}(u14), TextureKeyHash{}(u20));  // hashed by variant
  std::unordered_set<TextureKey, TextureKeyHash> set{a, b, u14, u20};
  EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace velmor::gpu
