// Fragment lighting and procedural textures drawn by the draw routine on the CPU and again
// through the Vulkan renderer on lavapipe, with the specialised pipelines and the generic
// stand-in: every channel within 2 on nearly every pixel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "velmor-gpu/src/raster/lighting_luts.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-vulkan/testing/renderer/hardware_picture_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

constexpr std::uint32_t PICTURE_SIDE = 160;
constexpr int TOLERANCE = 2;

std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// A light colour word from bytes (10 bits a channel, divided by 255).
std::uint32_t light_colour(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 20 | g << 10 | b;
}

// The lighting registers' 16-bit float of an f32 (exact for the values used here).
std::uint32_t half(float f) {
  const std::uint32_t b = bits(f);
  if ((b & 0x7FFFFFFF) == 0) return (b >> 16) & 0x8000;
  return (b >> 16 & 0x8000) | (((b >> 23 & 0xFF) - 112) << 10) | (b >> 13 & 0x3FF);
}

// The attenuation registers' 20-bit float of an f32.
std::uint32_t float20(float f) {
  const std::uint32_t b = bits(f);
  if ((b & 0x7FFFFFFF) == 0) return 0;
  return (b >> 31) << 19 | (((b >> 23 & 0xFF) - 64) & 0x7F) << 12 | (b >> 11 & 0xFFF);
}

// A rotation by `angle` about a unit axis.
std::array<float, 4> rotation(float x, float y, float z, float angle) {
  const float s = std::sin(angle / 2);
  return {x * s, y * s, z * s, std::cos(angle / 2)};
}

class HardwareLitPicture : public HardwareDrawPictureKinds {
 protected:
  void SetUp() override {
    HardwareDrawPictureKinds::SetUp();
    target(PICTURE_SIDE, PICTURE_SIDE);
    fresh_regs = regs();
  }

 public:
  // What the cases set up.
  using DrawFixture::regs;

  // Back to the fixture's registers with every table zero.
  void reset_state() {
    regs() = fresh_regs;
    for (gpu::raster::LightingTable& t : *gpu.lighting.tables) t.fill({});
    *gpu.proctex.tables = {};
    ++gpu.lighting.changes;
    ++gpu.proctex.changes;
  }

  std::uint32_t& light(std::uint32_t l, std::uint32_t k) { return regs()[0x140 + 16 * l + k]; }
  void position(std::uint32_t l, float x, float y, float z) {
    light(l, 4) = half(x) | half(y) << 16;
    light(l, 5) = half(z);
  }
  // Lighting on with `lights` lights in slots 0.. and table configuration `config`; every
  // spot, attenuation and table but D0 off until a case turns it on; plain light colours.
  void lighting(std::uint32_t lights, std::uint32_t config) {
    regs()[0x8F] = 1;
    regs()[0x1C0] = light_colour(10, 10, 12);
    regs()[0x1C2] = lights - 1;
    regs()[0x1C3] = config << 4;
    regs()[0x1C4] = 0xFF00FF00 | 0x7Eu << 16;
    regs()[0x1D9] = 0x76543210;
    for (std::uint32_t l = 0; l < 8; ++l) {
      light(l, 0) = light_colour(120, 100, 80);
      light(l, 1) = light_colour(60, 80, 100);
      light(l, 2) = light_colour(130, 100, 60);
      light(l, 3) = light_colour(20, 20, 30);
    }
    // Stage 0: primary plus secondary fragment colour; their alphas multiplied.
    regs()[0xC0] = 0x00210021;
    regs()[0xC1] = 0;
    regs()[0xC2] = 0x00010002;
  }
  void enable_table(std::uint32_t disable_bit) { regs()[0x1C4] &= ~(1u << disable_bit); }
  // Lighting table t: entry k holds f at its input and the difference to the next entry.
  void lighting_table(std::size_t t, const std::function<float(float)>& f, bool is_signed = false) {
    for (std::size_t k = 0; k < 256; ++k) {
      const auto at = [&](std::size_t e) {
        if (!is_signed) return static_cast<float>(e) / 256.0F;
        return static_cast<float>(static_cast<std::int8_t>(static_cast<std::uint8_t>(e))) / 128.0F;
      };
      (*gpu.lighting.tables)[t][k] = {f(at(k)),
                                      f(at(k) + (is_signed ? 1.0F / 128 : 1.0F / 256)) - f(at(k))};
    }
  }

  // The procedural texture on coordinate 0, the RGB curve the identity, the alpha curve its
  // mirror, the noise curve a smooth step and a colour table of ramps.
  void proctex(std::uint32_t config, std::uint32_t filter, std::uint32_t width,
               std::uint32_t offset) {
    regs()[0x80] |= 1u << 10;
    regs()[0xA8] = config;
    regs()[0xAC] = filter | width << 11;
    regs()[0xAD] = offset;
    gpu::raster::ProcTexTables& t = *gpu.proctex.tables;
    for (std::size_t k = 0; k < 128; ++k) {
      const float x = static_cast<float>(k) / 128.0F;
      const float step = 1.0F / 128.0F;
      const auto smooth = [](float z) { return z * z * (3 - 2 * z); };
      t.pairs[k] = {smooth(x), smooth(x + step) - smooth(x)};
      t.pairs[128 + k] = {x, step};
      t.pairs[256 + k] = {1 - x, -step};
    }
    const auto colour = [](std::size_t k) {
      const auto f = static_cast<float>(k);
      return Rgba{f, 255 - f, std::round(128 + 100 * std::sin(f / 20)), 255 - std::floor(f / 2)};
    };
    for (std::size_t k = 0; k < 256; ++k) {
      t.colours[k] = colour(k);
      const Rgba next = colour(std::min<std::size_t>(k + 1, 255));
      for (std::size_t c = 0; c < 4; ++c) t.colour_differences[k][c] = next[c] - t.colours[k][c];
    }
  }

  // Unit 0 on with a 32 x 32 Rgba8 normal map of waves, sampled nearest; no combiner reads it.
  static constexpr std::uint32_t NORMAL_MAP_AT = 0x200000;
  void normal_map() {
    constexpr std::uint32_t SIZE = 32;
    for (std::uint32_t y = 0; y < SIZE; ++y) {
      for (std::uint32_t x = 0; x < SIZE; ++x) {
        std::uint8_t* texel =
            vram().data() + NORMAL_MAP_AT + 4 * tiled_pixel_index(x, y, SIZE, SIZE);
        // Stored A, B, G, R.
        texel[0] = 0xFF;
        texel[1] = 220;
        texel[2] = static_cast<std::uint8_t>(128 + 100 * std::cos(static_cast<float>(y) / 4));
        texel[3] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<float>(x) / 5));
      }
    }
    regs()[0x80] |= 1;
    regs()[0x82] = SIZE << 16 | SIZE;
    regs()[0x83] = 2u << 12 | 2u << 8;  // nearest, repeat both ways
    regs()[0x85] = (mem::VRAM_BASE + NORMAL_MAP_AT) >> 3;
    regs()[0x8E] = 0;
  }

  // A quad over the target whose corners turn the normal different ways and see it from
  // different sides; uv 0 to `repeat` across it.
  void lit_quad(float repeat = 1.0F) {
    std::vector<gpu::shader::OutputVertex> v;
    quad(v, 0, 0, PICTURE_SIDE, PICTURE_SIDE, {0.5F, 0.5F, 0.5F, 1}, 0.5F, repeat);
    const std::array<std::array<float, 4>, 4> turns = {
        rotation(1, 0, 0, 0.6F), rotation(0, 1, 0, 0.6F), rotation(1, 0, 0, -0.6F),
        rotation(0, 1, 0, -0.6F)};
    const std::array<std::array<float, 3>, 4> views = {
        std::array<float, 3>{1, 1, 2}, {-1, 1, 2}, {-1, -1, 2}, {1, -1, 2}};
    // The quad's corners in the order a, b, c, a, c, d.
    const std::array<std::size_t, 6> corner = {0, 1, 2, 0, 2, 3};
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].quaternion = turns[corner[i]];
      v[i].view = views[corner[i]];
    }
    EXPECT_TRUE(draw(v).handled);
  }

  std::array<std::uint32_t, gpu::PICA_REGS> fresh_regs{};
};

struct Case {
  const char* name;
  std::function<void(HardwareLitPicture&)> set_up;
  float repeat = 1.0F;
};

float power(float x, float n) {
  return std::pow(std::max(x, 0.0F), n);
}

const Case LIT_CASES[] = {
    {"directional",
     [](HardwareLitPicture& t) {
       t.lighting(1, 0);
       t.light(0, 9) = 1;  // directional
       t.position(0, 0.3F, 0.4F, 0.866F);
       t.enable_table(16);  // D0: N.H
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 8); });
     }},
    {"spot",
     [](HardwareLitPicture& t) {
       t.lighting(1, 0);
       t.position(0, 0, 0, 2);
       t.enable_table(8);  // spot of light 0: L.D, signed
       t.regs()[0x1D1] = 4u << 8;
       t.regs()[0x1D0] = 1u << 9;
       t.light(0, 7) = 2047;  // spot direction (0, 0, 1)
       t.lighting_table(gpu::raster::LUT_SP, [](float x) { return power(x, 4); }, true);
       t.enable_table(16);
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 8); });
     }},
    {"distance attenuation",
     [](HardwareLitPicture& t) {
       t.lighting(1, 0);
       t.position(0, 0.5F, 0.5F, 1.5F);
       t.enable_table(24);  // attenuation of light 0
       t.light(0, 10) = float20(0.0F);
       t.light(0, 11) = float20(0.2F);
       t.lighting_table(gpu::raster::LUT_DA, [](float x) { return 1 - 0.9F * x; });
     }},
    {"specular through two tables",
     [](HardwareLitPicture& t) {
       t.lighting(1, 2);
       t.position(0, 0, 0, 3);
       t.light(0, 9) = 4 | 8;  // both geometric factors
       t.enable_table(16);     // D0: N.H
       t.enable_table(17);     // D1: V.H
       t.regs()[0x1D1] = 1u << 4;
       t.regs()[0x1D2] = 7u << 4;  // D1 times 0.5
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 16); });
       t.lighting_table(gpu::raster::LUT_D1, [](float x) { return x * x; });
     }},
    {"fresnel",
     [](HardwareLitPicture& t) {
       t.lighting(1, 1);
       t.regs()[0x1C3] |= 4 | 8;  // Fresnel into both alphas
       t.position(0, 0, 1, 2);
       t.enable_table(19);  // FR: N.V
       t.regs()[0x1D1] = 2u << 12;
       t.lighting_table(gpu::raster::LUT_FR, [](float x) { return 0.2F + 0.8F * power(1 - x, 2); });
     }},
    {"bump mapping from a texture",
     [](HardwareLitPicture& t) {
       t.lighting(1, 0);
       // A normal map from unit 0, z recomputed.
       t.regs()[0x1C3] |= 1u << 28;
       t.light(0, 9) = 1;
       t.position(0, 0.2F, 0.1F, 1);
       t.enable_table(16);
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 4); });
       t.normal_map();
     }},
    {"shadow and tangent map from a texture",
     [](HardwareLitPicture& t) {
       t.lighting(1, 8);
       // Shadow (inverted, on both colours) and a tangent map from unit 0.
       t.regs()[0x1C3] |= 1 | 1u << 16 | 1u << 17 | 1u << 18 | 2u << 28;
       t.light(0, 9) = 1;
       t.position(0, 0.3F, 0, 1);
       t.enable_table(16);  // D0 through the tangent's input
       t.regs()[0x1D1] = 5;
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return 0.25F + 0.75F * x; });
       t.normal_map();
     }},
    {"clamped highlights",
     [](HardwareLitPicture& t) {
       t.lighting(1, 0);
       t.regs()[0x1C3] |= 1u << 27;
       t.light(0, 9) = 1;
       t.position(0, 1, 0, 0.125F);
       t.enable_table(16);  // D0: V.H, lit where L.N is 0 too
       t.regs()[0x1D1] = 1;
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 2); });
     }},
    {"two lights",
     [](HardwareLitPicture& t) {
       t.lighting(2, 0);
       t.regs()[0x1D9] = 0x30;  // slot 1 is light 3
       t.light(0, 9) = 1;
       t.position(0, 0.3F, 0.4F, 0.866F);
       t.position(3, -1, 1, 2);
       t.light(3, 9) = 2;  // two-sided
       t.light(3, 2) = light_colour(60, 200, 120);
       t.enable_table(27);  // attenuation of light 3
       t.light(3, 11) = float20(0.25F);
       t.lighting_table(gpu::raster::LUT_DA + 3, [](float x) { return 1 - x * x; });
       t.enable_table(16);
       t.lighting_table(gpu::raster::LUT_D0, [](float x) { return power(x, 8); });
     }},
};

TEST_P(HardwareLitPicture, LitQuads) {
  for (const Case& c : LIT_CASES) {
    SCOPED_TRACE(c.name);
    reset_state();
    c.set_up(*this);
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    compare([&] { lit_quad(c.repeat); }, named(("hw_lit_" + name).c_str()), TOLERANCE);
  }
}

// Stage 0 replaces with the procedural texture.
void proctex_only(HardwareLitPicture& t, std::uint32_t config, std::uint32_t filter,
                  std::uint32_t width, std::uint32_t offset) {
  t.regs()[0xC0] = 0x00060006;
  t.proctex(config, filter, width, offset);
}

// U and V clamp modes, the RGB and alpha mapping functions, separate alpha, noise and shifts.
constexpr std::uint32_t clamps(std::uint32_t u, std::uint32_t v) {
  return u | v << 3;
}
constexpr std::uint32_t RGB_DISTANCE = 6u << 6;
constexpr std::uint32_t RGB_MIXED = 9u << 6;
constexpr std::uint32_t ALPHA_MAX = 8u << 10;
constexpr std::uint32_t SEPARATE_ALPHA = 1u << 14;
constexpr std::uint32_t NOISE = 1u << 15;
constexpr std::uint32_t U_SHIFT_ODD = 1u << 16;
constexpr std::uint32_t V_SHIFT_EVEN = 2u << 18;

const Case PROCTEX_CASES[] = {
    {"noise off",
     [](HardwareLitPicture& t) { proctex_only(t, clamps(1, 1) | RGB_MIXED, 1, 255, 0); }},
    {"clamp zero past one",
     [](HardwareLitPicture& t) { proctex_only(t, clamps(0, 0) | RGB_DISTANCE, 1, 255, 0); }},
    {"repeat", [](HardwareLitPicture& t) { proctex_only(t, clamps(2, 2) | RGB_MIXED, 1, 255, 0); }},
    {"mirrored repeat with shifts",
     [](HardwareLitPicture& t) {
       proctex_only(t, clamps(3, 3) | RGB_MIXED | U_SHIFT_ODD | V_SHIFT_EVEN, 1, 255, 0);
     }},
    {"pulse", [](HardwareLitPicture& t) { proctex_only(t, clamps(4, 2) | RGB_MIXED, 1, 255, 0); }},
    {"clamp to edge with separate alpha",
     [](HardwareLitPicture& t) {
       proctex_only(t, clamps(5, 1) | RGB_DISTANCE | SEPARATE_ALPHA | ALPHA_MAX, 1, 255, 0);
     }},
    {"noise on",
     [](HardwareLitPicture& t) {
       proctex_only(t, clamps(2, 2) | RGB_MIXED | NOISE, 1, 255, 0);
       t.regs()[0xA9] = 0x800u << 16 | 1228;  // phase 0.5, amplitude 0.3
       t.regs()[0xAA] = 0x400u << 16 |
                        (static_cast<std::uint32_t>(-819) & 0xFFFF);  // phase 0.25, amplitude -0.2
       t.regs()[0xAB] = half(1.5F) | half(0.75F) << 16;
     }},
    {"colour-table offset, nearest",
     [](HardwareLitPicture& t) { proctex_only(t, clamps(2, 2) | RGB_MIXED, 0, 128, 64); }},
};

TEST_P(HardwareLitPicture, ProceduralTextureQuads) {
  for (const Case& c : PROCTEX_CASES) {
    SCOPED_TRACE(c.name);
    reset_state();
    c.set_up(*this);
    std::string name = c.name;
    std::replace_if(name.begin(), name.end(), [](char ch) { return ch == ' ' || ch == ','; }, '_');
    compare([&] { lit_quad(2.5F); }, named(("hw_proctex_" + name).c_str()), TOLERANCE);
  }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, HardwareLitPicture, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "StandIn" : "Specialised"; });

}  // namespace
}  // namespace velmor::gpu::raster::test
