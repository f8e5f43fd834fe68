// Pictures drawn by the draw routine on the CPU and again through the Vulkan renderer on
// lavapipe, written back into guest VRAM and compared: every channel within 1 (2 for bilinear
// filtering) on nearly every pixel (edges where two triangles meet may fall either way); flat
// colours, depth, the 16-bit formats, textures and fog also when drawn at scales 2 and 4,
// against the CPU's picture drawn at the write-back's sample points. Both PNGs go out on a
// failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "velmor-vulkan/testing/renderer/hardware_picture_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

constexpr std::uint32_t W = 240;
constexpr std::uint32_t H = 400;
constexpr std::uint32_t DEPTH_AT = 0x100000;
constexpr std::initializer_list<std::uint32_t> SCALES{1, 2, 4};

TEST_P(HardwareDrawPictureKinds, FullQuadInRgba8) {
  target(W, H);
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        quad(v, 0, 0, W, H, {1, 0, 1, 0});
        EXPECT_TRUE(draw(v).handled);
      },
      named("hw_full_quad"));
}

// The checkerboard repeated twice across the target, magnified: nearest keeps the cells' edges
// sharp, bilinear blends them.
TEST_P(HardwareDrawPictureKinds, CheckerboardNearestAndBilinear) {
  struct Case {
    std::uint32_t param;
    const char* name;
    int tolerance;
  };
  for (const Case c : {Case{0, "hw_checker_nearest", 1}, Case{2 | 4, "hw_checker_bilinear", 2}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), 4 * W * H, 0);
    target(W, H);
    checkerboard(c.param);
    compare(
        [&] {
          std::vector<gpu::shader::OutputVertex> v;
          quad(v, 0, 0, W, H, {1, 1, 1, 1}, 0.5F, 2.0F);
          EXPECT_TRUE(draw(v).handled);
        },
        named(c.name), c.tolerance, SCALES);
  }
}

// Clamped to the border colour on both axes, the checkerboard drawn over three times its size
// shows the border past its edges, blended in by bilinear filtering.
TEST_P(HardwareDrawPictureKinds, CheckerboardClampedToItsBorder) {
  struct Case {
    std::uint32_t param;
    const char* name;
    int tolerance;
  };
  for (const Case c : {Case{0, "hw_border_nearest", 1}, Case{2 | 4, "hw_border_bilinear", 2}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), 4 * W * H, 0);
    target(W, H);
    checkerboard(c.param);
    regs()[0x83] = c.param | 1u << 12 | 1u << 8;
    regs()[0x81] = 0xFF3080C0;
    compare(
        [&] {
          const std::array<float, 4> white{1, 1, 1, 1};
          const Corner a{0, 0, white, 0.5F, {-1, -1}}, b{W, 0, white, 0.5F, {2, -1}};
          const Corner d{W, H, white, 0.5F, {2, 2}}, e{0, H, white, 0.5F, {-1, 2}};
          std::vector<gpu::shader::OutputVertex> v;
          for (const Corner& k : {a, b, d, a, d, e}) v.push_back(vertex(k));
          EXPECT_TRUE(draw(v).handled);
        },
        named(c.name), c.tolerance, SCALES);
    EXPECT_EQ(pixel(5, 5), 0xFF3080C0u);
  }
}

TEST_P(HardwareDrawPictureKinds, AlphaBlendOverAQuad) {
  target(W, H);
  regs()[0x100] = 1u << 8;
  regs()[0x101] = 0x01760000;  // colour: source alpha, one minus; alpha: one, zero
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        quad(v, 0, 0, W, H, {0, 0, 1, 1});
        quad(v, 40, 100, 200, 300, {1, 1, 0, 0.5F});
        (void)draw(v);
      },
      named("hw_blend"));
}

TEST_P(HardwareDrawPictureKinds, DepthKeepsTheNearerOfTwoCrossingQuads) {
  target(W, H);
  depth_buffer(3, DEPTH_AT, 0xFF);                 // D24S8
  regs()[0x107] = 0xF00 | 1 | 4u << 4 | 1u << 12;  // Less, depth written
  regs()[0x115] = 1;
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        const auto leaning = [&](std::array<float, 4> colour, float z_left, float z_right) {
          const Corner a{0, 100, colour, z_left}, b{W, 100, colour, z_right};
          const Corner c{W, 300, colour, z_right}, d{0, 300, colour, z_left};
          for (const Corner& k : {a, b, c, a, c, d}) v.push_back(vertex(k));
        };
        leaning({1, 0, 0, 1}, 0.2F, 0.8F);
        leaning({0, 1, 0, 1}, 0.8F, 0.2F);
        (void)draw(v);
      },
      named("hw_depth"), 1, {1, 2, 4});
  EXPECT_EQ(pixel(10, 200), 0xFF0000FFu);   // red nearer on the left
  EXPECT_EQ(pixel(230, 200), 0xFF00FF00u);  // green on the right
}

// Three combiner stages over a colour gradient: a scaled product with a constant, a lerp, and
// the combiner buffer through a signed add, then an alpha test that drops part of the quad.
TEST_P(HardwareDrawPictureKinds, CombinerStagesAndAlphaTest) {
  target(W, H);
  regs()[0xC0] = 0x00E000E0;  // primary and constant
  regs()[0xC2] = 0x00010001;  // modulate
  regs()[0xC3] = 0x80C04020;
  regs()[0xC4] = 0x00000001;  // colour times 2
  regs()[0xC8] = 0x000F0E0F;  // previous, primary, constant; alpha previous
  regs()[0xC9] = 0x00000010;  // one minus the primary colour
  regs()[0xCA] = 0x00000004;  // lerp; alpha replace
  regs()[0xCB] = 0x00FF8000;
  regs()[0xD0] = 0x000F00FD;  // buffer and previous; alpha previous
  regs()[0xD2] = 0x00000003;  // signed add; alpha replace
  regs()[0xE0] = 0x1100;      // stage 0 into the buffer
  regs()[0xFD] = 0x11223344;
  regs()[0x104] = 0x6061;  // alpha greater than 0x60
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        const Corner a{0, 0, {1, 0, 0, 0.1F}}, b{W, 0, {0, 1, 0, 0.5F}};
        const Corner c{W, H, {0, 0, 1, 0.9F}}, d{0, H, {1, 1, 1, 0.3F}};
        for (const Corner& k : {a, b, c, a, c, d}) v.push_back(vertex(k));
        (void)draw(v);
      },
      named("hw_combiners"));
  // The alpha test dropped a part, not all.
  const velmor::testing::Picture p = picture();
  const auto dropped = std::count(p.pixels.begin(), p.pixels.end(), 0u);
  EXPECT_GT(dropped, 1000);
  EXPECT_LT(dropped, static_cast<long>(W * H) - 1000);
}

TEST_P(HardwareDrawPictureKinds, StencilMasksASecondDraw) {
  target(W, H);
  depth_buffer(3, DEPTH_AT, 0);
  regs()[0x115] = 1;
  compare(
      [&] {
        // Pass 1: always, replace with 0x5A; colour off. Pass 2: red where it equals 0x5A.
        regs()[0x107] = 0;
        regs()[0x105] = 1 | 1u << 4 | 0xFFu << 8 | 0x5Au << 16 | 0xFFu << 24;
        regs()[0x106] = 2u << 8;
        std::vector<gpu::shader::OutputVertex> v;
        quad(v, 60, 100, 180, 300, {1, 1, 1, 1});
        (void)draw(v);
        regs()[0x107] = 0xF00;
        regs()[0x105] = 1 | 2u << 4 | 0x5Au << 16 | 0xFFu << 24;
        regs()[0x106] = 0;
        v.clear();
        quad(v, 0, 0, W, H, {1, 0, 0, 1});
        (void)draw(v);
      },
      named("hw_stencil"));
  EXPECT_EQ(pixel(120, 200), 0xFF0000FFu);
  EXPECT_EQ(pixel(10, 10), 0u);
}

TEST_P(HardwareDrawPictureKinds, Rgb565AndRgb5A1Targets) {
  for (const gpu::ColorFormat format : {gpu::ColorFormat::Rgb565, gpu::ColorFormat::Rgb5A1}) {
    const bool is_565 = format == gpu::ColorFormat::Rgb565;
    SCOPED_TRACE(is_565 ? "Rgb565" : "Rgb5A1");
    std::fill_n(vram().begin(), 2 * W * H, 0);
    target(W, H, format);
    compare(
        [&] {
          std::vector<gpu::shader::OutputVertex> v;
          quad(v, 0, 0, W, H / 2, {1, 0.5F, 0, 1});
          quad(v, 0, H / 2, W, H, {0.2F, 0.9F, 0.6F, 0.25F});
          (void)draw(v);
        },
        named(is_565 ? "hw_rgb565" : "hw_rgb5a1"), 1, {1, 2, 4});
  }
}

// A viewport twice the framebuffer's size, drawn into a 64 x 64 buffer between guard bytes
// that stay as they were.
TEST_P(HardwareDrawPictureKinds, ViewportPastTheFramebuffer) {
  constexpr std::uint32_t AT = 0x10000;
  constexpr std::uint32_t SIDE = 64;
  constexpr std::size_t BYTES = 4 * SIDE * SIDE;
  std::fill_n(vram().begin(), 0x40000, 0xAB);
  target(SIDE, SIDE, gpu::ColorFormat::Rgba8, AT);
  std::fill_n(vram().begin() + AT, BYTES, 0);
  viewport(0, 0, 2 * SIDE, 2 * SIDE);
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        quad(v, 0, 0, 2 * SIDE, 2 * SIDE, {0, 1, 0, 1});
        (void)draw(v);
      },
      named("hw_viewport"));
  EXPECT_TRUE(std::all_of(vram().begin(), vram().begin() + AT, [](auto b) { return b == 0xAB; }));
  EXPECT_TRUE(std::all_of(vram().begin() + AT + BYTES, vram().begin() + 0x40000,
                          [](auto b) { return b == 0xAB; }));
  EXPECT_EQ(pixel(SIDE - 1, SIDE - 1), 0xFF00FF00u);
}

// Full object colour near, full fog far: the window depth picks the fog table's entry.
TEST_P(HardwareDrawPictureKinds, FogTowardsItsColourWithDepth) {
  target(W, H);
  regs()[0xE0] = 5;           // fog
  regs()[0xE1] = 0x00C0A080;  // R 0x80, G 0xA0, B 0xC0
  regs()[0xE6] = 0;
  for (std::uint32_t i = 0; i < 128; ++i) {
    const std::uint32_t value = 2047 - i * 16;
    (void)gpu.fog.write_data(*gpu.regs, value << 13);
  }
  compare(
      [&] {
        std::vector<gpu::shader::OutputVertex> v;
        const std::array<float, 4> red{1, 0, 0, 1};
        const Corner a{0, 0, red, 0.0F}, b{W, 0, red, 0.0F};
        const Corner c{W, H, red, 0.999F}, d{0, H, red, 0.999F};
        for (const Corner& k : {a, b, c, a, c, d}) v.push_back(vertex(k));
        (void)draw(v);
      },
      named("hw_fog"), 1, SCALES);
  EXPECT_GE(pixel(120, 0) & 0xFF, 0xF0u);
  EXPECT_LE((pixel(120, H - 1) & 0xFF) - 0x80u, 0x10u);
}

INSTANTIATE_TEST_SUITE_P(Pipelines, HardwareDrawPictureKinds, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "StandIn" : "Specialised"; });

}  // namespace
}  // namespace velmor::gpu::raster::test
