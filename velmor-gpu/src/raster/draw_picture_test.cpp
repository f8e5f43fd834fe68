// Pictures drawn by the draw routine into guest VRAM: a full quad, textures, blending, depth,
// fog, a 16-bit target, stencil, and a viewport reaching past the framebuffer. Each is compared
// by checksum (a PNG is written when it differs) and checked at a few pixels that show the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/thread_pool.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

using velmor::testing::picture_matches;

constexpr std::uint32_t W = 240;
constexpr std::uint32_t H = 400;
constexpr std::uint32_t PICTURE_DEPTH_AT = 0x100000;

using DrawPicture = DrawFixture;

TEST_F(DrawPicture, FullQuadInRgba8) {
  target(W, H);
  std::vector<shader::OutputVertex> v;
  quad(v, 0, 0, W, H, {1, 0, 1, 0});
  EXPECT_EQ(draw(v), (DrawResult{true, 96000}));
  // Stored A, B, G, R.
  for (const std::uint32_t at : {0u, 4u * (W * H - 1)}) {
    EXPECT_EQ(vram()[at + 0], 0x00);
    EXPECT_EQ(vram()[at + 1], 0xFF);
    EXPECT_EQ(vram()[at + 2], 0x00);
    EXPECT_EQ(vram()[at + 3], 0xFF);
  }
  EXPECT_TRUE(picture_matches(picture(), 0x276D201DB5638B25, "draw_full_quad"));
}

TEST_F(DrawPicture, CheckerboardNearestAndBilinear) {
  struct Case {
    std::uint32_t param;
    const char* name;
    std::uint64_t checksum;
    bool blended_edges;
  };
  for (const Case c : {Case{0, "draw_checker_nearest", 0xA3C4EF7AF673BB25, false},
                       Case{2 | 4, "draw_checker_bilinear", 0x19112BD5D8F86025, true}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), 4 * W * H, 0);
    target(W, H);
    checkerboard(c.param);
    std::vector<shader::OutputVertex> v;
    quad(v, 0, 0, W, H, {1, 1, 1, 1}, 0.5F, 2.0F);
    EXPECT_EQ(draw(v), (DrawResult{true, W * H}));
    const velmor::testing::Picture p = picture();
    const std::uint32_t dark = 0xFF402020;
    const std::uint32_t light = 0xFF10F0E0;
    bool other = false;
    for (const std::uint32_t px : p.pixels) other = other || (px != dark && px != light);
    EXPECT_EQ(other, c.blended_edges);
    EXPECT_TRUE(picture_matches(p, c.checksum, c.name));
  }
}

TEST_F(DrawPicture, AlphaBlendOverAQuad) {
  target(W, H);
  regs()[0x100] = 1u << 8;
  regs()[0x101] = 0x01760000;  // colour: source alpha, one minus; alpha: one, zero
  std::vector<shader::OutputVertex> v;
  quad(v, 0, 0, W, H, {0, 0, 1, 1});
  quad(v, 40, 100, 200, 300, {1, 1, 0, 0.5F});
  EXPECT_EQ(draw(v).amount, W * H + 160u * 200u);
  EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);  // blue
  const std::uint32_t mixed = pixel(120, 200);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 128, 1);
  EXPECT_TRUE(picture_matches(picture(), 0xFE6617015E8ECB25, "draw_blend"));
}

TEST_F(DrawPicture, DepthKeepsTheNearerOfTwoCrossingQuads) {
  target(W, H);
  depth_buffer(0, PICTURE_DEPTH_AT, 0xFF);
  regs()[0x107] = 0xF00 | 1 | 4u << 4 | 1u << 12;  // Less, depth written
  regs()[0x115] = 1;
  std::vector<shader::OutputVertex> v;
  // Red leans from near at the left to far at the right; green the other way.
  const auto leaning = [&](std::array<float, 4> colour, float z_left, float z_right) {
    const Corner a{0, 100, colour, z_left}, b{W, 100, colour, z_right};
    const Corner c{W, 300, colour, z_right}, d{0, 300, colour, z_left};
    for (const Corner& k : {a, b, c, a, c, d}) v.push_back(vertex(k));
  };
  leaning({1, 0, 0, 1}, 0.2F, 0.8F);
  leaning({0, 1, 0, 1}, 0.8F, 0.2F);
  const DrawResult r = draw(v);
  EXPECT_EQ(r.handled, true);
  EXPECT_EQ(pixel(10, 200), 0xFF0000FFu);   // red nearer on the left
  EXPECT_EQ(pixel(230, 200), 0xFF00FF00u);  // green on the right
  // The depth went back: the nearest depth at the left edge, the untouched far depth outside.
  const auto depth_at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t at = PICTURE_DEPTH_AT + 2 * tiled_pixel_index(x, y, W, H);
    return vram()[at] | vram()[at + 1] << 8;
  };
  EXPECT_LT(depth_at(0, 200), 0x4000);
  EXPECT_EQ(depth_at(0, 50), 0xFFFF);
  EXPECT_TRUE(picture_matches(picture(), 0x1CE8743A704553A5, "draw_depth"));
}

TEST_F(DrawPicture, FogTowardsItsColourWithDepth) {
  target(W, H);
  regs()[0xE0] = 5;           // fog
  regs()[0xE1] = 0x00C0A080;  // R 0x80, G 0xA0, B 0xC0
  regs()[0xE6] = 0;
  for (std::uint32_t i = 0; i < 128; ++i) {
    // Full object colour near, full fog far.
    const std::uint32_t value = 2047 - i * 16;
    (void)gpu.fog.write_data(*gpu.regs, value << 13);
  }
  std::vector<shader::OutputVertex> v;
  const std::array<float, 4> red{1, 0, 0, 1};
  const Corner a{0, 0, red, 0.0F}, b{W, 0, red, 0.0F}, c{W, H, red, 0.999F}, d{0, H, red, 0.999F};
  for (const Corner& k : {a, b, c, a, c, d}) v.push_back(vertex(k));
  (void)draw(v);
  const std::uint32_t near = pixel(120, 0);
  const std::uint32_t far = pixel(120, H - 1);
  EXPECT_GE(near & 0xFF, 0xF0u);
  EXPECT_LE((far & 0xFF) - 0x80u, 0x10u);
  EXPECT_GE((far >> 8) & 0xFF, 0x90u);
  EXPECT_EQ(near >> 24, 0xFFu);  // alpha stays
  EXPECT_TRUE(picture_matches(picture(), 0x2487FA9655879AA5, "draw_fog"));
}

// Code 3 of register 0x117 is Rgb565, code 2 Rgb5A1: the register's own order.
TEST_F(DrawPicture, Rgb565AndRgb5A1Targets) {
  struct Case {
    ColorFormat format;
    std::uint16_t stored;  // of opaque (1, 0.5, 0)
    const char* name;
    std::uint64_t checksum;
  };
  for (const Case c : {Case{ColorFormat::Rgb565, 0xFBE0, "draw_rgb565", 0xCC3E925E44123625},
                       Case{ColorFormat::Rgb5A1, 0xFBC1, "draw_rgb5a1", 0xE7ABBF33FC54D125}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), 2 * W * H, 0);
    target(W, H, c.format);
    std::vector<shader::OutputVertex> v;
    quad(v, 0, 0, W, H / 2, {1, 0.5F, 0, 1});
    quad(v, 0, H / 2, W, H, {0.2F, 0.9F, 0.6F, 0.25F});
    EXPECT_EQ(draw(v).amount, W * H);
    const std::size_t at = 2 * tiled_pixel_index(0, 0, W, H);
    EXPECT_EQ(vram()[at] | vram()[at + 1] << 8, c.stored);
    EXPECT_TRUE(picture_matches(picture(), c.checksum, c.name));
  }
}

TEST_F(DrawPicture, StencilMasksASecondDraw) {
  target(W, H);
  depth_buffer(3, PICTURE_DEPTH_AT, 0);
  regs()[0x115] = 1;
  // Pass 1: always, replace with 0x5A; colour off.
  regs()[0x107] = 0;
  regs()[0x105] = 1 | 1u << 4 | 0xFFu << 8 | 0x5Au << 16 | 0xFFu << 24;
  regs()[0x106] = 2u << 8;
  std::vector<shader::OutputVertex> v;
  quad(v, 60, 100, 180, 300, {1, 1, 1, 1});
  (void)draw(v);
  // Pass 2: a full red quad where the stencil equals 0x5A.
  regs()[0x107] = 0xF00;
  regs()[0x105] = 1 | 2u << 4 | 0x5Au << 16 | 0xFFu << 24;
  regs()[0x106] = 0;
  v.clear();
  quad(v, 0, 0, W, H, {1, 0, 0, 1});
  EXPECT_EQ(draw(v).amount, 120u * 200u);
  EXPECT_EQ(pixel(120, 200), 0xFF0000FFu);
  EXPECT_EQ(pixel(10, 10), 0u);
  EXPECT_TRUE(picture_matches(picture(), 0x1CBF5E866CC7B1A5, "draw_stencil"));
}

// A viewport twice the framebuffer's size: the draw is addressed and clipped in the 64 x 64
// framebuffer, and the bytes around it stay as they were.
TEST_F(DrawPicture, ViewportPastTheFramebufferKeepsTheGuards) {
  constexpr std::uint32_t AT = 0x10000;
  constexpr std::uint32_t SIDE = 64;
  constexpr std::size_t BYTES = 4 * SIDE * SIDE;
  std::fill_n(vram().begin(), 0x40000, 0xAB);
  target(SIDE, SIDE, ColorFormat::Rgba8, AT);
  std::fill_n(vram().begin() + AT, BYTES, 0);
  viewport(0, 0, 2 * SIDE, 2 * SIDE);
  std::vector<shader::OutputVertex> v;
  quad(v, 0, 0, 2 * SIDE, 2 * SIDE, {0, 1, 0, 1});
  EXPECT_EQ(draw(v), (DrawResult{true, SIDE * SIDE}));
  EXPECT_TRUE(std::all_of(vram().begin(), vram().begin() + AT, [](auto b) { return b == 0xAB; }));
  EXPECT_TRUE(std::all_of(vram().begin() + AT + BYTES, vram().begin() + 0x40000,
                          [](auto b) { return b == 0xAB; }));
  EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(pixel(SIDE - 1, SIDE - 1), 0xFF00FF00u);

  // Inside the framebuffer the bytes are those of a viewport that matches it.
  const std::vector<std::uint8_t> drawn(vram().begin() + AT, vram().begin() + AT + BYTES);
  std::fill_n(vram().begin() + AT, BYTES, 0);
  viewport(0, 0, SIDE, SIDE);
  v.clear();
  quad(v, 0, 0, SIDE, SIDE, {0, 1, 0, 1});
  (void)draw(v);
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), vram().begin() + AT));
}

// The same large draw with its bands on one thread and on four.
TEST_F(DrawPicture, OneAndFourThreadsDrawTheSame) {
  const auto drawn = [&](std::size_t threads) {
    ThreadPool pool({.threads = threads, .name = default_thread_name});
    gpu.band_pool = &pool;
    std::fill_n(vram().begin(), 4 * W * H, 0);
    target(W, H);
    checkerboard(2 | 4);
    regs()[0x100] = 1u << 8;
    regs()[0x101] = 0x01760000;
    std::vector<shader::OutputVertex> v;
    for (int k = 0; k < 12; ++k) {
      const auto f = static_cast<float>(k);
      const Corner a{5 + 17 * f, 3 * f, {1, f / 12, 0, 0.6F}, 0.5F, {0, 0}};
      const Corner b{230 - 3 * f, 40 + 25 * f, {0, 1, f / 12, 0.8F}, 0.5F, {2, 0.5F}};
      const Corner c{30 + 9 * f, 399 - 20 * f, {0.2F, 0, 1, 0.7F}, 0.5F, {1, 3}};
      for (const Corner& q : {a, b, c}) v.push_back(vertex(q));
    }
    const DrawResult r = draw(v);
    gpu.band_pool = nullptr;
    EXPECT_GT(r.amount, 20000u);
    return std::vector<std::uint8_t>(vram().begin(), vram().begin() + 4 * W * H);
  };
  EXPECT_EQ(drawn(1), drawn(4));
}

}  // namespace
}  // namespace velmor::gpu::raster::test
