/*
 * Checks the decoded texture cache from outside: each test builds a key and guest bytes, passes
 * them to get, and compares the returned arrays and counters with a plain decode or hand-computed
 * totals. Array identity matters as much as content, since an equal pointer proves a cache hit and
 * a different one proves a rebuild. Each test has its own cache, but the map of enhanced chains
 * belongs to the process, so its totals carry over from one test to the next. The remaining tests
 * pin the content hash, which decides whether bytes count as changed, and the upscaler's picture.
 */
#include "velmor-gpu/src/raster/decoded_textures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/raster/content_hash.hpp"
#include "velmor-gpu/src/raster/upscale.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu::raster {
namespace {

constexpr std::uint32_t RGBA8 = 0;

// Rgba8 bytes (A, B, G, R per texel) with every byte set from its index.
std::vector<std::uint8_t> rgba8_bytes(std::size_t texels, std::uint8_t seed = 0) {
  // The factor 7 is odd, so 256 consecutive bytes all differ and the pattern repeats after 64
  // texels. A different seed gives different content of the same size.
  std::vector<std::uint8_t> bytes(texels * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  }
  return bytes;
}

// Address and flags are fixed, so two calls with the same size and level count name the same cache
// entry.
DecodedTextureKey plain(std::uint32_t w, std::uint32_t h, std::uint32_t levels = 0) {
  return DecodedTextureKey::make(RGBA8, 0x18000000, false, false, w, h, levels);
}

TEST(ContentHash, LanesAndTail) {
  // Known values: empty input folds the four lane seeds; a tail byte steps once more.
  constexpr std::uint64_t K = 0x517CC1B727220A95;
  // One hash step: rotate the state left by 5, mix in the word by exclusive or, multiply by K
  // modulo 2^64.
  const auto step = [](std::uint64_t h, std::uint64_t w) { return (std::rotl(h, 5) ^ w) * K; };
  // Lane 0 is seeded with the byte length, here 0, and folding it into an empty state gives 0 * K.
  // Lanes 1 to 3 keep their seeds 1, 2 and 3.
  std::uint64_t h = 0 * K;
  h = step(step(step(h, 1), 2), 3);
  EXPECT_EQ(fx_hash_words({}), h);
  const std::uint8_t one[1] = {0xAB};
  // The length is now 1, so lane 0 folds as 1 * K. One byte fills no block, so 0xAB is stepped in
  // after the four lanes.
  std::uint64_t h1 = 1 * K;
  h1 = step(step(step(step(h1, 1), 2), 3), 0xAB);
  EXPECT_EQ(fx_hash_words(one), h1);
  // One block: lane i takes word i, little-endian.
  std::array<std::uint8_t, 32> block{};
  block[8] = 1;  // word 1 = 1
  // Lane 0 starts from the length 32 and takes word 0. Each lane steps once over its own word
  // before the fold, so only lane 1 sees the 1.
  std::uint64_t b = step(32, 0) * K;
  b = step(step(step(b, step(1, 1)), step(2, 0)), step(3, 0));
  EXPECT_EQ(fx_hash_words(block), b);
}

TEST(DecodedTextures, SameBytesAreOneSharedArray) {
  DecodedTextures cache;
  const auto bytes = rgba8_bytes(16 * 16);
  const DecodedTexture first = cache.get(plain(16, 16), bytes);
  ASSERT_EQ(first.texel_count, 256u);
  EXPECT_EQ((*first.texels)[0], decode_texture(bytes, TextureFormat::Rgba8, 16, 16)->at(0));

  // This range belongs to the list before begin_list. It must not show up in ranges_seen below,
  // which counts only the range noted afterwards.
  cache.note_written_range(0x10000000, 16);
  cache.begin_list();
  cache.note_written_range(0x1F000000, 64);
  const DecodedTexture second = cache.get(plain(16, 16), bytes);
  EXPECT_EQ(second.texels, first.texels);
  const auto* entry = cache.entry(plain(16, 16));
  // The second get compared the bytes again and moved the entry forward to list 1 with one range
  // seen, without decoding or counting its texels twice.
  EXPECT_EQ(entry->stamp, 1u);
  EXPECT_EQ(entry->ranges_seen, 1u);
  EXPECT_EQ(cache.texel_total(), 256u);
}

TEST(DecodedTextures, UnchangedQuickPath) {
  DecodedTextures cache;
  const auto bytes = rgba8_bytes(8 * 8);
  const DecodedTextureKey key = plain(8, 8);
  EXPECT_FALSE(cache.get_unchanged(key, bytes.size()));
  const auto texels = cache.get(key, bytes).texels;
  EXPECT_EQ(cache.get_unchanged(key, bytes.size())->texels, texels);
  // The length is part of the match, so one extra byte is a miss even though the key is the same.
  EXPECT_FALSE(cache.get_unchanged(key, bytes.size() + 1));
  // A buffer drawn into elsewhere changes nothing; one over the texture, or a new list, does.
  cache.note_written_range(0x18000000 + 256, 16);
  // The texture occupies 256 bytes, offsets 0 to 255. A range starting at 256 and one ending just
  // before offset 0 both touch it without overlapping.
  cache.note_written_range(0x18000000 - 16, 16);
  EXPECT_TRUE(cache.get_unchanged(key, bytes.size()));
  // One byte at offset 255, the last of the texture, is enough to end the quick path until get
  // validates the entry again.
  cache.note_written_range(0x18000000 + 255, 1);
  EXPECT_FALSE(cache.get_unchanged(key, bytes.size()));
  (void)cache.get(key, bytes);
  EXPECT_TRUE(cache.get_unchanged(key, bytes.size()));
  cache.begin_list();
  EXPECT_FALSE(cache.get_unchanged(key, bytes.size()));
  // A range reaching past the top of memory saturates instead of wrapping.
  (void)cache.get(key, bytes);
  // The 32-bit sum would wrap to 0x100 and leave an end below the start.
  cache.note_written_range(0xFFFFFF00, 0x200);
  EXPECT_TRUE(cache.get_unchanged(key, bytes.size()));
}

TEST(DecodedTextures, RewrittenTileIsRefreshedAlone) {
  DecodedTextures cache;
  auto bytes = rgba8_bytes(64 * 64);
  const DecodedTexture before = cache.get(plain(64, 64), bytes);
  // Copied by value, so that a refresh writing into the shared array would be noticed.
  const std::vector<std::uint32_t> old_texels = *before.texels;
  // Tile 1 is bytes 256-511: texels (8-15, 0-7).
  for (std::size_t i = 256; i < 512; ++i) bytes[i] ^= 0x5A;
  const DecodedTexture after = cache.get(plain(64, 64), bytes);
  // The caller still holds the first array, so the refresh has to produce a new one instead of
  // writing in place.
  EXPECT_NE(after.texels, before.texels);
  EXPECT_EQ(*before.texels, old_texels);  // handed out earlier: unchanged
  const auto full = *decode_texture(bytes, TextureFormat::Rgba8, 64, 64);
  EXPECT_EQ(*after.texels, full);
  int changed = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] != old_texels[i]) {
      ++changed;
      EXPECT_TRUE(i % 64 >= 8 && i % 64 < 16 && i / 64 < 8) << i;
    }
  }
  // The exclusive or with 0x5A alters every byte of the tile, so all 64 of its texels must differ
  // and none outside it.
  EXPECT_EQ(changed, 64);
  EXPECT_EQ(cache.entry(plain(64, 64))->bytes, bytes);
}

TEST(DecodedTextures, FourBitTilesRefreshTexelByTexel) {
  DecodedTextures cache;
  const auto key = DecodedTextureKey::make(10, 0x18000000, false, false, 16, 16, 0);  // L4
  std::vector<std::uint8_t> bytes(128, 0x11);
  (void)cache.get(key, bytes);
  // An 8 x 8 tile of 4-bit texels takes 32 bytes, so tile 3 starts at byte 96. The halves of 0xF0
  // differ, so a swapped texel order would show.
  for (std::size_t i = 96; i < 128; ++i) bytes[i] = 0xF0;  // tile 3
  const DecodedTexture after = cache.get(key, bytes);
  EXPECT_EQ(*after.texels, *decode_texture(bytes, TextureFormat::L4, 16, 16));
}

// Two different byte strings of one length with one hash: lane 1 changed in the first block,
// lane 2 solved in the last so that the folded hash comes out the same.
std::vector<std::uint8_t> colliding(const std::vector<std::uint8_t>& bytes) {
  constexpr std::uint64_t K = 0x517CC1B727220A95;
  std::uint64_t k_inverse = K;  // Newton's iteration for the inverse modulo 2^64
  // An odd K is its own inverse modulo 8, so the start has 3 correct bits. Each round doubles
  // them: 3, 6, 12, 24, 48, 96, which passes 64 within the six rounds.
  for (int i = 0; i < 6; ++i) k_inverse *= 2 - K * k_inverse;
  const auto word = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = w << 8 | b[at + static_cast<std::size_t>(i)];
    return w;
  };
  // Runs the four lanes over the first blocks only, without folding, so the state just before the
  // last block can be read too.
  const auto lanes = [&](const std::vector<std::uint8_t>& b, std::size_t blocks) {
    std::array<std::uint64_t, 4> h = {b.size(), 1, 2, 3};
    for (std::size_t n = 0; n < blocks; ++n) {
      for (std::size_t i = 0; i < 4; ++i) h[i] = (std::rotl(h[i], 5) ^ word(b, n * 32 + 8 * i)) * K;
    }
    return h;
  };
  const std::size_t blocks = bytes.size() / 32;
  std::vector<std::uint8_t> other = bytes;
  // Byte 8 is the lowest byte of word 1, so only lane 1 changes; lanes 0 and 3 stay equal in both
  // strings.
  other[8] ^= 1;
  const auto a = lanes(bytes, blocks);
  const auto b = lanes(other, blocks);
  const std::uint64_t h0 = a[0] * K;
  const std::uint64_t step_a = (std::rotl(h0, 5) ^ a[1]) * K;
  const std::uint64_t step_b = (std::rotl(h0, 5) ^ b[1]) * K;
  // The fold mixes lane 2 in after lane 1. This value cancels the difference between step_a and
  // step_b, so both folds agree from there on.
  const std::uint64_t lane2 = std::rotl(step_b, 5) ^ std::rotl(step_a, 5) ^ a[2];
  const auto before_last = lanes(other, blocks - 1);
  // Undoes the last lane step: multiplying by the inverse removes K, and the exclusive or removes
  // the rotated earlier state, leaving the word that yields lane2.
  const std::uint64_t w2 = (lane2 * k_inverse) ^ std::rotl(before_last[2], 5);
  for (std::size_t i = 0; i < 8; ++i) {
    other[(blocks - 1) * 32 + 16 + i] = static_cast<std::uint8_t>(w2 >> (8 * i));
  }
  return other;
}

TEST(DecodedTextures, EqualHashAndLengthIsServedByTheEntry) {
  DecodedTextures cache;
  const auto bytes = rgba8_bytes(16 * 16);
  const auto other = colliding(bytes);
  ASSERT_NE(other, bytes);
  ASSERT_EQ(fx_hash_words(other), fx_hash_words(bytes));
  const DecodedTexture first = cache.get(plain(16, 16), bytes);
  // The hash and the length decide the match, so different bytes that agree in both are served the
  // array decoded from the first ones.
  const DecodedTexture second = cache.get(plain(16, 16), other);
  EXPECT_EQ(second.texels, first.texels);
  EXPECT_EQ(cache.entry(plain(16, 16))->bytes, bytes);  // the stored copy is left as it was
}

TEST(DecodedTextures, MipLevels) {
  DecodedTextures cache;
  // A 256 x 256 texture whose bytes cover levels 0-2 only.
  const std::size_t bytes_0_2 = (65536 + 16384 + 4096) * 4;
  const auto bytes = rgba8_bytes(bytes_0_2 / 4);
  const DecodedTexture t = cache.get(plain(256, 256, 7), bytes);
  // The key counts 7 levels below level 0, but the chain ends at the last level whose bytes are
  // present.
  EXPECT_EQ(t.texel_count, 65536u + 16384u + 4096u);
  const auto level1 = *decode_texture(std::span(bytes).subspan(65536 * 4, 16384 * 4),
                                      TextureFormat::Rgba8, 128, 128);
  // Levels lie back to back, so level 1 begins right after the 256 x 256 = 65536 texels of level
  // 0.
  EXPECT_TRUE(std::equal(level1.begin(), level1.end(), t.texels->begin() + 65536));
  // Levels stop at a side below 8; portraits keep level 0 only.
  EXPECT_EQ(cache.get(plain(16, 8, 3), rgba8_bytes(16 * 8 + 8 * 4)).texel_count, 128u);
  const auto portrait = DecodedTextureKey::make(RGBA8, 0x18000000, true, false, 16, 16, 1);
  // The bytes do hold an 8 x 8 level 1, yet only the 256 texels of level 0 are kept.
  EXPECT_EQ(cache.get(portrait, rgba8_bytes(256 + 64)).texel_count, 256u);
}

TEST(DecodedTextures, EnhancedChains) {
  DecodedTextures cache;
  const auto enhanced = [](std::uint32_t w, std::uint32_t h) {
    return DecodedTextureKey::make(RGBA8, 0x18000000, false, true, w, h, 0);
  };
  // The chain starts at twice the size and halves from there. 64 x 64 gives 128, 64, 32 and 16,
  // while 8 x 8 below stops after 16 and 8.
  EXPECT_EQ(cache.get(enhanced(64, 64), rgba8_bytes(64 * 64, 1)).texel_count,
            128u * 128 + 64 * 64 + 32 * 32 + 16 * 16);
  EXPECT_EQ(cache.get(enhanced(8, 8), rgba8_bytes(64, 2)).texel_count, 16u * 16 + 8 * 8);
  // All alpha 0: all zeros.
  const DecodedTexture clear = cache.get(enhanced(16, 16), std::vector<std::uint8_t>(1024, 0));
  EXPECT_TRUE(std::ranges::all_of(*clear.texels, [](std::uint32_t t) { return t == 0; }));
  // The chain is shared through the process-wide map.
  DecodedTextures other;
  EXPECT_EQ(other.get(enhanced(8, 8), rgba8_bytes(64, 2)).texels,
            cache.get(enhanced(8, 8), rgba8_bytes(64, 2)).texels);
}

TEST(DecodedTextures, EnhancedMapIsBounded) {
  const auto texels = std::make_shared<const std::vector<std::uint32_t>>(100);
  // Earlier tests in the same process may have left chains in the map, so totals are measured from
  // here.
  const std::uint64_t before = enhanced_texel_total();
  insert_enhanced_texture({1, 1, 0x1234}, texels);
  EXPECT_EQ(enhanced_texel_total(), before + 100);
  // Past the cap the map starts again with the new chain alone.
  insert_enhanced_texture({2, 2, 0x5678}, texels, before + 150);
  EXPECT_EQ(enhanced_texel_total(), 100u);
  EXPECT_EQ(enhanced_texture({1, 1, 0x1234}), nullptr);
  EXPECT_EQ(enhanced_texture({2, 2, 0x5678}), texels);
}

TEST(DecodedTextures, BudgetDropsEverything) {
  DecodedTextures cache(1000);
  (void)cache.get(plain(16, 16), rgba8_bytes(256));
  (void)cache.get(DecodedTextureKey::make(RGBA8, 0x18100000, false, false, 16, 32, 0),
                  rgba8_bytes(512));
  EXPECT_EQ(cache.texel_total(), 768u);
  EXPECT_EQ(cache.entries(), 2u);
  (void)cache.get(DecodedTextureKey::make(RGBA8, 0x18200000, false, false, 16, 16, 0),
                  rgba8_bytes(256));
  // 768 + 256 = 1024 exceeds the budget of 1000, so both older entries go and only the new 256
  // texels count.
  EXPECT_EQ(cache.texel_total(), 256u);
  EXPECT_EQ(cache.entries(), 1u);
  // An entry larger than the budget alone is still kept.
  (void)cache.get(DecodedTextureKey::make(RGBA8, 0x18300000, false, false, 64, 64, 0),
                  rgba8_bytes(4096));
  EXPECT_EQ(cache.texel_total(), 4096u);
}

struct Packs : pack::TexturePacks {
  std::uint64_t picture_count() const override { return 1; }
};

TEST(DecodedTextures, NewPacksAndUnknownFormats) {
  DecodedTextures cache;
  const auto bytes = rgba8_bytes(64);
  // Holding the old array keeps its address from being reused, so the inequality after the pack
  // change proves a fresh decode.
  const auto first = cache.get(plain(8, 8), bytes).texels;
  cache.set_texture_packs(std::make_shared<Packs>());
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.texel_total(), 0u);
  EXPECT_NE(cache.get(plain(8, 8), bytes).texels, first);

  const auto raw20 = DecodedTextureKey::make(20, 0x18000000, false, false, 8, 8, 0);
  const auto raw21 = DecodedTextureKey::make(21, 0x18000000, false, false, 8, 8, 0);
  EXPECT_EQ(raw20.format, 14u);
  EXPECT_EQ(raw20.raw_format, 20u);
  EXPECT_NE(raw20, raw21);
  EXPECT_NE(DecodedTextureKeyHash{}(raw20), DecodedTextureKeyHash{}(raw21));
  // Below 14 the raw value does not count.
  auto a = plain(8, 8);
  auto b = a;
  b.raw_format = 99;
  EXPECT_EQ(a, b);
  (void)cache.get(raw20, rgba8_bytes(64));
  (void)cache.get(raw21, rgba8_bytes(64));
  // The plain texture and the two unknown formats share address and size, and still get an entry
  // each.
  EXPECT_EQ(cache.entries(), 3u);
  EXPECT_EQ(texture_level_bytes(10, 3, 3), 5u);  // 36 bits round up to 5 bytes
}

TEST(Upscale, SoftDiscPicture) {
  // A soft-edged disc: colour varies across it, alpha falls off at the rim.
  std::vector<std::uint32_t> texels(32 * 32);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const float dx = static_cast<float>(x) - 15.5F;
      const float dy = static_cast<float>(y) - 15.5F;
      const float r = std::sqrt(dx * dx + dy * dy) / 14.0F;
      // Alpha stays full up to r = 0.75, which is 10.5 texels from the centre, then falls to 0 at
      // 14 texels.
      const float a = std::clamp((1.0F - r) * 4.0F, 0.0F, 1.0F);
      const auto alpha = static_cast<std::uint32_t>(a * 255.0F);
      texels[y * 32 + x] = (x * 8) | (y * 8) << 8 | 0x80u << 16 | alpha << 24;
    }
  }
  const std::vector<std::uint32_t> chain = upscale_texture(texels, 32, 32);
  ASSERT_EQ(chain.size(), 64u * 64 + 32 * 32 + 16 * 16 + 8 * 8);
  testing::Picture picture(64, 64);
  // Only the doubled level 0 is compared as a picture; the smaller levels are checked by the
  // chain's size alone.
  std::copy_n(chain.begin(), 64 * 64, picture.pixels.begin());
  EXPECT_TRUE(testing::picture_matches(picture, 0x1E347D8E37635B91, "upscaled_disc"));
}

}  // namespace
}  // namespace velmor::gpu::raster
