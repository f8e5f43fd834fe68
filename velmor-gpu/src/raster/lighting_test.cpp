#include "velmor-gpu/src/raster/lighting.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "testing/pictures/pictures.hpp"

namespace velmor::gpu::raster {
namespace {

using Regs = std::array<std::uint32_t, 768>;

std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// A 10-bit-per-channel colour word.
std::uint32_t colour(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 20 | g << 10 | b;
}

// A 16-bit float of the lighting registers from an f32 (exact for the values used here).
std::uint32_t half(float f) {
  const std::uint32_t b = bits(f);
  if ((b & 0x7FFFFFFF) == 0) return (b >> 16) & 0x8000;
  return (b >> 16 & 0x8000) | (((b >> 23 & 0xFF) - 112) << 10) | (b >> 13 & 0x3FF);
}

struct Lighting {
  Regs regs{};
  LightingLuts luts;

  explicit Lighting(std::uint32_t lights = 1, std::uint32_t config = 0) {
    regs[0x8F] = 1;
    regs[0x1C2] = lights - 1;
    regs[0x1C3] = config << 4;
    regs[0x1D9] = 0x76543210;
    // Spot and attenuation off for every light unless a test turns them on.
    regs[0x1C4] = 0xFF00FF00;
  }
  std::uint32_t& light(std::uint32_t l, std::uint32_t k) { return regs[0x140 + 16 * l + k]; }
  void position(std::uint32_t l, float x, float y, float z) {
    light(l, 4) = half(x) | half(y) << 16;
    light(l, 5) = half(z);
  }
  // Table t holds value f(k / 256) and the difference to the next entry.
  template <class F>
  void table(std::size_t t, F f) {
    for (std::size_t k = 0; k < 256; ++k) {
      const float x0 = static_cast<float>(k) / 256.0F;
      const float x1 = static_cast<float>(k + 1) / 256.0F;
      (*luts.tables)[t][k] = {f(x0), f(x1) - f(x0)};
    }
  }
  LightingConfig config() const { return *LightingConfig::compile(regs); }
  LightingColours shade(const Rgba& q = {0, 0, 0, 1}, const Vec3& view = {0, 0, 1},
                        const std::array<Rgba, 4>& textures = {}) const {
    return config().shade(luts, q, view, textures);
  }
};

float step8(float x) {
  return std::trunc(x * 255.0F) / 255.0F;
}

TEST(LightingLuts, Writes) {
  Regs regs{};
  LightingLuts luts;
  regs[0x1C5] = 3u << 8 | 255;
  luts.write_data(regs, 0xFFFFFF);  // difference 0x7FF with bit 23: -1.0
  EXPECT_EQ(luts.table(3)[255], (LutPair{1.0F, -1.0F}));
  EXPECT_EQ(regs[0x1C5], 3u << 8);  // 255 wraps to 0 in the same table
  luts.write_data(regs, 0x7FF000);
  EXPECT_EQ(luts.table(3)[0], (LutPair{0.0F, 1.0F}));
  EXPECT_EQ(luts.changes, 2u);
  luts.write_data(regs, 0);  // entry 1 was zero already
  EXPECT_EQ(luts.changes, 2u);

  // Tables 24-31 store nothing but advance the entry; other bits of the index word stay.
  for (std::uint32_t t = 24; t < 32; ++t) {
    regs[0x1C5] = 0xAB000000 | t << 8 | 7;
    luts.write_data(regs, 0xFFF);
    EXPECT_EQ(regs[0x1C5], 0xAB000000 | t << 8 | 8);
  }
  EXPECT_EQ(luts.changes, 2u);
}

TEST(Lighting, Floats) {
  EXPECT_EQ(lighting_half_float(0x3C00), 1.0F);
  EXPECT_EQ(bits(lighting_half_float(0x8000)), 0x80000000u);
  // Exponent 0 is widened like any other, with the implicit one.
  EXPECT_EQ(lighting_half_float(0x0200), 1.5F * std::ldexp(1.0F, -15));
  EXPECT_TRUE(std::isinf(lighting_half_float(0x7C00)));
  EXPECT_TRUE(std::isnan(lighting_half_float(0x7C01)));
  EXPECT_EQ(lighting_float20(0x3F000), 1.0F);
  EXPECT_EQ(bits(lighting_float20(0x80000)), 0x80000000u);
  EXPECT_TRUE(std::isinf(lighting_float20(0x7F000)));
}

TEST(Lighting, AbsentWhileOff) {
  Lighting on;
  EXPECT_TRUE(LightingConfig::compile(on.regs).has_value());
  Lighting off;
  off.regs[0x8F] = 0;
  EXPECT_FALSE(LightingConfig::compile(off.regs).has_value());
  Lighting disabled;
  disabled.regs[0x1C6] = 1;
  EXPECT_FALSE(LightingConfig::compile(disabled.regs).has_value());
}

TEST(Lighting, Lookups) {
  Lighting l;
  (*l.luts.tables)[0][255] = {0.5F, 0.25F};
  (*l.luts.tables)[0][0] = {0.125F, 0.5F};
  (*l.luts.tables)[0][254] = {0.75F, 0.0F};
  const LightingConfig config = l.config();
  const LightSetup one_sided{};
  LightSetup two_sided{};
  two_sided.two_sided = 1;
  // Input 3 is L.N.
  const auto at = [](float x) {
    LightingVectors v;
    v.normal = {0, 0, 1};
    v.light = {0, 0, x};
    return v;
  };
  const LutSlot unsigned_slot{3, 2.0F, LUT_UNSIGNED};
  const LutSlot signed_slot{3, 1.0F, LUT_SIGNED};
  // x = 1.0 reads entry 255 with frac 1: value + difference, times the scale.
  EXPECT_EQ(config.lookup(l.luts, at(1.0F), one_sided, unsigned_slot, 0), (0.5F + 0.25F) * 2.0F);
  // A negative x on a one-sided light reads entry 0; a two-sided light takes |x|.
  EXPECT_EQ(config.lookup(l.luts, at(-0.5F), one_sided, unsigned_slot, 0), 0.125F * 2.0F);
  EXPECT_EQ(config.lookup(l.luts, at(-1.0F), two_sided, unsigned_slot, 0), 1.5F);
  // Signed: -1/128 is entry 255 with frac 0; -1 is entry 128.
  EXPECT_EQ(config.lookup(l.luts, at(-1.0F / 128.0F), one_sided, signed_slot, 0), 0.5F);
  (*l.luts.tables)[0][128] = {0.0625F, 0.0F};
  EXPECT_EQ(config.lookup(l.luts, at(-1.0F), one_sided, signed_slot, 0), 0.0625F);
  // Inputs 6 and 7 read 0.
  EXPECT_EQ(config.lookup(l.luts, at(1.0F), one_sided, LutSlot{6, 1.0F, LUT_UNSIGNED}, 0), 0.125F);
}

TEST(Lighting, TableAvailabilityAndScales) {
  // Config 1 has no D0 even with its disable bit clear; config 0 has it.
  Lighting c1(1, 1);
  EXPECT_FALSE(c1.config().d0.present());
  Lighting c0(1, 0);
  EXPECT_TRUE(c0.config().d0.present());
  EXPECT_TRUE(c0.config().rr.present());
  EXPECT_FALSE(c0.config().rg.present());
  EXPECT_FALSE(c0.config().fr.present());
  // Scale selectors 0-7.
  const float scales[8] = {1.0F, 2.0F, 4.0F, 8.0F, 0.0F, 0.0F, 0.25F, 0.5F};
  for (std::uint32_t s = 0; s < 8; ++s) {
    c0.regs[0x1D2] = s;
    EXPECT_EQ(c0.config().d0.scale, scales[s]) << s;
  }
  // Disable bits and the input mode.
  c0.regs[0x1C4] |= 1u << 16;
  EXPECT_FALSE(c0.config().d0.present());
  c0.regs[0x1D0] = 1u << 25;
  EXPECT_EQ(c0.config().rr.mode, LUT_SIGNED);
  // The spot table needs a light whose spot is on.
  Lighting spot(2, 0);
  EXPECT_FALSE(spot.config().sp.present());
  spot.regs[0x1C4] &= ~(1u << 9);
  EXPECT_TRUE(spot.config().sp.present());
  EXPECT_EQ(spot.config().lights[1].spot, 1);
}

// One light straight above (L = N), white specular 0 and a D0 table that is constant.
Lighting specular_light(std::uint32_t config) {
  Lighting l(1, config);
  l.position(0, 0.0F, 0.0F, 1.0F);
  l.light(0, 9) = 1;  // directional
  l.light(0, 0) = colour(255, 255, 255);
  l.table(LUT_D0, [](float) { return 0.5F; });
  l.regs[0x1D1] = 3;  // D0 reads L.N
  return l;
}

TEST(Lighting, SpecularTables) {
  // D0 halves specular 0.
  EXPECT_EQ(specular_light(0).shade().secondary, (Rgba{step8(0.5F), step8(0.5F), step8(0.5F), 1}));
  // Config 1 drops D0: d0 = 1.
  EXPECT_EQ(specular_light(1).shade().secondary, (Rgba{1, 1, 1, 1}));
  // Scale selectors 4 and 5 make the table's contribution 0.
  for (const std::uint32_t s : {4u, 5u}) {
    Lighting l = specular_light(0);
    l.regs[0x1D2] = s;
    EXPECT_EQ(l.shade().secondary, (Rgba{0, 0, 0, 1})) << s;
  }
  // RR alone serves all three reflection channels of specular 1.
  Lighting rr = specular_light(0);
  rr.light(0, 0) = 0;
  rr.light(0, 1) = colour(255, 255, 255);
  rr.table(LUT_RR, [](float) { return 0.25F; });
  rr.table(LUT_RG, [](float) { return 1.0F; });
  rr.regs[0x1D1] = 3u << 24;
  const LightingConfig config = rr.config();
  EXPECT_TRUE(config.rr.present());
  EXPECT_FALSE(config.rg.present());
  EXPECT_FALSE(config.rb.present());
  EXPECT_EQ(rr.shade().secondary, (Rgba{step8(0.25F), step8(0.25F), step8(0.25F), 1}));
}

TEST(Lighting, DiffuseSumsAndLimits) {
  // Diffuse fields above 255 give more than 1; only the sum is limited, at the end.
  Lighting l;
  l.position(0, 0.9375F, 0.0F, 0.25F);
  l.light(0, 9) = 1;
  l.light(0, 2) = colour(510, 0, 1020);
  const LightingConfig config = l.config();
  EXPECT_EQ(config.lights[0].diffuse, (Vec3{2.0F, 0.0F, 4.0F}));
  // The normal is (0, 0, 1), so L.N is the light direction's z.
  const float c = config.lights[0].direction[2];
  EXPECT_EQ(l.shade().primary, (Rgba{step8(2.0F * c), 0.0F, 1.0F, 1.0F}));

  // A zero quaternion is lit as the identity rotation.
  EXPECT_EQ(l.shade({0, 0, 0, 0}).primary, l.shade({0, 0, 0, 1}).primary);
  // Global ambient adds to the primary colour.
  l.regs[0x1C0] = colour(0, 51, 0);
  EXPECT_EQ(l.shade().primary[1], step8(51.0F / 255.0F));
}

TEST(Lighting, ShadowPerLight) {
  // Two lights straight above with diffuse 0.25 each; a shadow texel of 0.5 on unit 1 applies
  // to the primary colour of light 0 only, light 1's shadow being disabled.
  Lighting l(2, 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    l.position(i, 0.0F, 0.0F, 1.0F);
    l.light(i, 9) = 1;
    l.light(i, 2) = colour(64, 64, 64);
  }
  l.regs[0x1C3] |= 1u | 1u << 16 | 1u << 24;  // shadow on, on primary, unit 1
  l.regs[0x1C4] |= 1u << 1;
  const std::array<Rgba, 4> textures = {Rgba{}, Rgba{0.5F, 0.5F, 0.5F, 0.5F}, Rgba{}, Rgba{}};
  const float d = 64.0F / 255.0F;
  EXPECT_EQ(l.shade({0, 0, 0, 1}, {0, 0, 1}, textures).primary[0], step8(d * 0.5F + d));
  // Inverted: 1 - S.
  l.regs[0x1C3] |= 1u << 18;
  const std::array<Rgba, 4> dark = {Rgba{}, Rgba{0.75F, 0.75F, 0.75F, 0.0F}, Rgba{}, Rgba{}};
  EXPECT_EQ(l.shade({0, 0, 0, 1}, {0, 0, 1}, dark).primary[0], step8(d * 0.25F + d));
}

TEST(Lighting, FresnelOnlyOnTheAlphasFromTheLastLight) {
  // Config 3 offers FR. Light 0 straight above, light 1 at 60 degrees: FR = L.N of light 1.
  Lighting l(2, 3);
  l.position(0, 0.0F, 0.0F, 1.0F);
  l.position(1, std::sqrt(3.0F) / 2.0F, 0.0F, 0.5F);
  for (std::uint32_t i = 0; i < 2; ++i) {
    l.light(i, 9) = 1;
    l.light(i, 2) = colour(100, 100, 100);
  }
  l.table(LUT_FR, [](float x) { return x; });
  l.regs[0x1D1] = 3u << 12;
  const LightingColours without = l.shade();
  l.regs[0x1C3] |= 1u << 2;  // Fresnel into the primary alpha
  const LightingColours with = l.shade();
  const float fresnel = l.config().lights[1].direction[2];
  EXPECT_EQ(with.primary[3], step8(fresnel));
  EXPECT_EQ(with.secondary[3], 1.0F);
  EXPECT_EQ(without.primary[3], 1.0F);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(with.primary[i], without.primary[i]);
}

TEST(Lighting, CacheKeyedOnTheRegisters) {
  Lighting l(2, 0);
  LightingCache cache;
  const auto first = compile_lighting_cached(cache, l.regs);
  ASSERT_TRUE(first.has_value());
  // Lights at the origin have NaN directions, so compare what the renderer would read.
  std::vector<std::uint32_t> cached;
  std::vector<std::uint32_t> fresh;
  first->append_key_words(cached);
  l.config().append_key_words(fresh);
  EXPECT_EQ(cached, fresh);
  // An equal key is served from the cache, whatever else changed.
  cache.config->config = 99;
  l.regs[0x1C5] = 0x1234;
  l.regs[0x1C8] = 0x5678;
  EXPECT_EQ(compile_lighting_cached(cache, l.regs)->config, 99u);
  // A changed light word, permutation or input recompiles; so does lighting going off.
  l.light(7, 15) = 1;
  EXPECT_EQ(compile_lighting_cached(cache, l.regs)->config, 0u);
  l.regs[0x8F] = 0;
  EXPECT_FALSE(compile_lighting_cached(cache, l.regs).has_value());
  cache.clear();
  EXPECT_FALSE(cache.valid);
}

TEST(Lighting, BlockAndKey) {
  // Two lights in slots 0 and 1 taken from lights 5 and 2; a normal map on unit 2 with z read
  // from the texture; a shadow on unit 1 with invert, primary and alpha; D0, D1 and SP tables.
  Lighting l(2, 6);
  l.regs[0x1D9] = 0x25;
  l.regs[0x1C3] = 6u << 4 | 1u | 1u << 2 | 1u << 16 | 1u << 18 | 1u << 19 | 2u << 22 | 1u << 24 |
                  1u << 27 | 1u << 28 | 1u << 30;
  // Spot on for light 2, attenuation on for light 5; FR, RR, RG, RB disabled.
  l.regs[0x1C4] = (0xFF00FF00 & ~(1u << 10) & ~(1u << 29)) | 1u << 19 | 0x7u << 20;
  l.regs[0x1D0] = 1u << 5;                 // D1 signed
  l.regs[0x1D1] = 1u | 2u << 4 | 4u << 8;  // D0 V.H... inputs 1, 2, 4
  l.regs[0x1D2] = 1u | 6u << 4 | 3u << 8;  // scales 2, 0.25, 8
  l.regs[0x1C0] = colour(255, 0, 51);
  l.light(5, 0) = colour(255, 0, 0);
  l.light(5, 2) = colour(0, 255, 0);
  l.position(5, 1.0F, 0.0F, 0.0F);
  l.light(5, 9) = 1 | 4;
  l.light(5, 10) = 0x3F000;  // bias 1.0
  l.light(5, 11) = 0xBF000;  // scale -1.0
  l.light(2, 1) = colour(0, 0, 255);
  l.light(2, 3) = colour(51, 51, 51);
  l.position(2, 0.0F, 2.0F, 0.0F);
  l.light(2, 6) = 0x1FFFu << 16 | 2047;  // (1, -1/2047, 0)
  l.light(2, 9) = 2 | 8;

  const LightingConfig c = l.config();
  std::vector<std::uint32_t> words;
  c.append_key_words(words);
  ASSERT_EQ(words.size(), LIGHTING_BLOCK_WORDS);

  std::vector<std::uint32_t> expected = {
      6, 2, 1 | 2u << 4, 1 | 1u << 4 | 1u << 8 | 1u << 9 | 1u << 11,  // bump: z from the texture
      1, 0, 1, 1 + 2 * 1,                                             // half and view needed
      1, 1, LUT_UNSIGNED, bits(2.0F),                                 // D0
      1, 2, LUT_SIGNED, bits(0.25F),                                  // D1
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // FR, RR, RG, RB
      1, 4, LUT_UNSIGNED, bits(8.0F),                                 // SP
      bits(1.0F), 0, bits(51.0F / 255.0F), 0,                         // global ambient
      // Light 5 in slot 0.
      bits(1.0F), 0, 0, 0, 0, 0, 0, 0, 0, bits(1.0F), 0, 0, 0, 0, 0, 0,  //
      bits(1.0F), 0, 0, 0, bits(1.0F), 0, 0, 0, 0, 0, 0, 0,              //
      bits(1.0F), bits(-1.0F), 0, 0, 1 | 4 | 16 | 64, 5, 0, 0,           //
      // Light 2 in slot 1.
      0, 0, 0, 0, 0, 0, bits(1.0F), 0, 0, 0, 0, 0, bits(51.0F / 255.0F), bits(51.0F / 255.0F),
      bits(51.0F / 255.0F), 0, 0, bits(2.0F), 0, 0, 0, bits(1.0F), 0, 0,  //
      bits(1.0F), bits(-1.0F / 2047.0F), 0, 0, 0, 0, 0, 0, 2 | 8 | 32 | 64, 2, 0, 0};
  expected.resize(LIGHTING_BLOCK_WORDS, 0);
  for (std::size_t i = 0; i < LIGHTING_BLOCK_WORDS; ++i) {
    EXPECT_EQ(words[i], expected[i]) << "word " << i;
  }

  // Key: 1 | n | present D0, D1, SP | unsigned D0, SP | config 6 | half, view | normal map |
  // shadow | Fresnel primary | clamp | inputs.
  const std::uint64_t key = 1 | 2u << 1 | (1u | 2u | 64u) << 5 | (1u | 64u) << 12 | 6u << 19 |
                            1u << 23 | 1u << 24 | 1u << 25 | 1u << 27 | 1u << 28 | 1u << 30 |
                            std::uint64_t{1} << 32 | std::uint64_t{2} << 35 |
                            std::uint64_t{4} << 50;
  EXPECT_EQ(c.lut_inputs(), key);
}

TEST(Lighting, HemispherePicture) {
  // Two lights, a sharp D0 highlight on N.H and a spot cone on light 1.
  Lighting l(2, 0);
  l.position(0, -1.0F, 1.0F, 1.0F);
  l.light(0, 9) = 1;
  l.light(0, 2) = colour(200, 120, 40);
  l.light(0, 3) = colour(20, 20, 30);
  l.light(0, 0) = colour(255, 255, 255);
  l.position(1, 0.5F, -0.5F, 2.0F);
  l.light(1, 2) = colour(40, 90, 220);
  l.light(1, 6) = 0;
  // Spot direction (0, 0, 1): L.D is the cosine between the light and the axis.
  l.light(1, 7) = 2047;
  l.regs[0x1C4] &= ~(1u << 9);
  l.table(LUT_D0, [](float x) { return std::pow(x, 24.0F); });
  l.regs[0x1D0] = 1u << 9;       // SP signed
  l.regs[0x1D1] = 0u | 4u << 8;  // D0 N.H, SP L.D
  // The signed spot table reads entries 0-127 for [0, 1).
  for (std::size_t k = 0; k < 128; ++k) {
    const float x0 = static_cast<float>(k) / 128.0F;
    const float x1 = static_cast<float>(k + 1) / 128.0F;
    const auto f = [](float x) { return x > 0.9F ? 1.0F : x * x; };
    (*l.luts.tables)[LUT_SP + 1][k] = {f(x0), f(x1) - f(x0)};
  }
  const LightingConfig config = l.config();
  testing::Picture picture(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float nx = (static_cast<float>(x) + 0.5F) / 32.0F - 1.0F;
      const float ny = 1.0F - (static_cast<float>(y) + 0.5F) / 32.0F;
      const float r2 = nx * nx + ny * ny;
      if (r2 >= 1.0F) {
        picture.at(x, y) = 0xFF000000;
        continue;
      }
      const float nz = std::sqrt(1.0F - r2);
      // The rotation of (0, 0, 1) onto the normal, not normalised: shading normalises it.
      const Rgba q = {-ny, nx, 0.0F, 1.0F + nz};
      const LightingColours c = config.shade(l.luts, q, {nx, ny, 3.0F}, {});
      std::uint32_t pixel = 0xFF000000;
      for (std::size_t i = 0; i < 3; ++i) {
        const float sum = std::min(c.primary[i] + c.secondary[i], 1.0F);
        pixel |= static_cast<std::uint32_t>(sum * 255.0F) << (8 * i);
      }
      picture.at(x, y) = pixel;
    }
  }
  EXPECT_TRUE(testing::picture_matches(picture, 0xA3625BB4A1636E7C, "lighting_hemisphere"));
}

}  // namespace
}  // namespace velmor::gpu::raster
