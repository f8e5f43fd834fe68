// The draw routine's rules around the rasteriser: empty viewports, raw arrays, read-only depth,
// masked colour, triangles outside the clip, indexed and unshaded sources, the borrowed lists
// and the trace lines.
#include "velmor-gpu/src/raster/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

constexpr std::uint32_t TARGET_W = 64;
constexpr std::uint32_t TARGET_H = 64;
constexpr std::uint32_t DEPTH_AT = 0x100000;
constexpr std::size_t COLOR_BYTES = 4 * TARGET_W * TARGET_H;

class Draw : public DrawFixture {
 protected:
  Draw() {
    target(TARGET_W, TARGET_H);
    std::fill_n(vram().begin(), COLOR_BYTES, 0x11);
  }
  std::vector<std::uint8_t> colour_bytes() {
    return {vram().begin(), vram().begin() + COLOR_BYTES};
  }
  std::vector<shader::OutputVertex> full_quad(std::array<float, 4> colour = {1, 0, 0, 1},
                                              float z = 0.5F) const {
    std::vector<shader::OutputVertex> v;
    quad(v, 0, 0, TARGET_W, TARGET_H, colour, z);
    return v;
  }
};

TEST_F(Draw, ViewportWithoutAreaIsHandledAndSilent) {
  const std::vector<shader::OutputVertex> v = full_quad();
  const std::vector<std::uint32_t> indices{0, 1, 2};
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    regs()[0x41] = wide ? float24(TARGET_W / 2) : 0;
    regs()[0x43] = wide ? 0 : float24(TARGET_H / 2);
    log::set_filter("velmor_gpu::raster=trace");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(draw(v), (DrawResult{true, 0}));
    // Even raw arrays: nothing is left to draw.
    EXPECT_EQ(raster::draw(*gpu.regs, context, gpu,
                           DrawVertices{DrawVertices::GpuInputs{nullptr, nullptr, indices}}),
              (DrawResult{true, 0}));
    const std::string out = ::testing::internal::GetCapturedStderr();
    log::set_filter("info");
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(colour_bytes(), std::vector<std::uint8_t>(COLOR_BYTES, 0x11));
}

TEST_F(Draw, RawArraysAreLeftToTheCaller) {
  const std::vector<std::uint32_t> indices{0, 1, 2};
  EXPECT_EQ(raster::draw(*gpu.regs, context, gpu,
                         DrawVertices{DrawVertices::GpuInputs{nullptr, nullptr, indices}}),
            (DrawResult{false, 0}));
}

// Register 0x115 = 0: the depth test still decides, but the depth buffer is never written back.
TEST_F(Draw, ReadOnlyDepthTestsWithoutWriting) {
  depth_buffer(0, DEPTH_AT, 0);
  // Stored depth 0x8000 in the left half, 0 elsewhere.
  for (std::uint32_t y = 0; y < TARGET_H; ++y) {
    for (std::uint32_t x = 0; x < TARGET_W / 2; ++x) {
      const std::size_t at = DEPTH_AT + 2 * tiled_pixel_index(x, y, TARGET_W, TARGET_H);
      vram()[at + 1] = 0x80;
    }
  }
  const std::vector<std::uint8_t> depth_before(vram().begin() + DEPTH_AT,
                                               vram().begin() + DEPTH_AT + 2 * TARGET_W * TARGET_H);
  regs()[0x107] = 0xF00 | 1 | 4u << 4 | 1u << 12;  // Less, depth write asked for
  regs()[0x115] = 0;
  EXPECT_EQ(draw(full_quad({0, 0, 1, 1}, 0.25F)), (DrawResult{true, TARGET_W * TARGET_H / 2}));
  EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(pixel(TARGET_W - 1, 0), 0x11111111u);
  EXPECT_TRUE(std::equal(depth_before.begin(), depth_before.end(), vram().begin() + DEPTH_AT));
}

TEST_F(Draw, NoColourWriteLeavesTheTarget) {
  for (const auto& [reg113, reg107] : {std::pair{0u, 0xF00u}, std::pair{1u, 0u}}) {
    regs()[0x113] = reg113;
    regs()[0x107] = reg107;
    (void)draw(full_quad());
    EXPECT_EQ(colour_bytes(), std::vector<std::uint8_t>(COLOR_BYTES, 0x11));
  }
}

// A viewport of rows 16-47: triangles wholly above or below it draw nothing, one across it is
// cut to its rows, and a NaN corner does not widen the rows.
TEST_F(Draw, TrianglesAboveOrBelowTheClip) {
  viewport(0, 16, TARGET_W, 32);
  struct Case {
    const char* name;
    float y0, y1;
    std::uint32_t pixels;
  };
  for (const Case c :
       {Case{"above", 50, 64, 0}, Case{"below", 0, 12, 0}, Case{"across", 0, 64, TARGET_W * 32},
        Case{"inside", 20, 28, TARGET_W * 8}}) {
    SCOPED_TRACE(c.name);
    std::fill_n(vram().begin(), COLOR_BYTES, 0x11);
    std::vector<shader::OutputVertex> v;
    quad(v, 0, c.y0, TARGET_W, c.y1, {0, 1, 0, 1});
    EXPECT_EQ(draw(v), (DrawResult{true, c.pixels}));
    std::uint32_t green = 0;
    for (std::uint32_t y = 0; y < TARGET_H; ++y) {
      for (std::uint32_t x = 0; x < TARGET_W; ++x) green += pixel(x, y) == 0xFF00FF00u ? 1 : 0;
    }
    EXPECT_EQ(green, c.pixels);
  }
  // A NaN corner among good ones: the rows come from the numbers.
  std::fill_n(vram().begin(), COLOR_BYTES, 0x11);
  std::vector<shader::OutputVertex> v;
  quad(v, 0, 20, TARGET_W, 28, {0, 1, 0, 1});
  v.push_back(v[0]);
  v.push_back(v[1]);
  v.push_back(v[2]);
  v.back().position[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(draw(v).amount, TARGET_W * 8);
}

TEST_F(Draw, IndexedShadedAndUnshadedSourcesDrawAlike) {
  const std::vector<shader::OutputVertex> plain = full_quad({0.25F, 0.5F, 1, 1});
  ASSERT_EQ(draw(plain).amount, TARGET_W * TARGET_H);
  const std::vector<std::uint8_t> expected = colour_bytes();

  // The quad's four corners and an index list.
  const std::vector<shader::OutputVertex> corners{plain[0], plain[1], plain[2], plain[5]};
  const std::vector<std::uint64_t> order{0, 1, 2, 0, 2, 3};
  std::fill_n(vram().begin(), COLOR_BYTES, 0);
  EXPECT_EQ(raster::draw(*gpu.regs, context, gpu,
                         DrawVertices{DrawVertices::ShadedIndexed{order, corners}}),
            (DrawResult{true, TARGET_W * TARGET_H}));
  EXPECT_EQ(colour_bytes(), expected);

  // The same corners as inputs of a vertex program that copies position and colour.
  shader::ShaderUnit& unit = gpu.vertex_unit;
  velmor::testing::shader_asm::load(
      unit, velmor::testing::shader_asm::assemble_or_die("mov o0, v0\nmov o1, v1\nend"));
  unit.prepare();
  regs()[0x4F] = 2;
  regs()[0x50] = 0x03020100;  // position
  regs()[0x51] = 0x0B0A0908;  // colour
  regs()[REG_VS_OUTPUT_MASK] = 0x3;
  std::vector<VertexInputs> inputs(corners.size());
  for (std::size_t k = 0; k < corners.size(); ++k) {
    inputs[k][0] = corners[k].position;
    inputs[k][1] = corners[k].color;
  }
  std::fill_n(vram().begin(), COLOR_BYTES, 0);
  EXPECT_EQ(raster::draw(*gpu.regs, context, gpu,
                         DrawVertices{DrawVertices::Inputs{order, &gpu.vertex_unit,
                                                           &gpu.geometry_unit, inputs}}),
            (DrawResult{true, TARGET_W * TARGET_H}));
  EXPECT_EQ(colour_bytes(), expected);
}

// A draw into a texture's bytes makes the next draw that samples it read them again.
TEST_F(Draw, ATextureDrawnIntoIsReadAgain) {
  constexpr std::uint32_t TEXTURE_OFFSET = 0x200000;
  for (std::size_t k = 0; k < 8 * 8; ++k) {
    std::uint8_t* texel = vram().data() + TEXTURE_OFFSET + 4 * k;
    texel[0] = 0xFF, texel[1] = 0, texel[2] = 0, texel[3] = 0xFF;  // red
  }
  const auto sample_texture = [&](bool on) {
    regs()[0x80] = on ? 1 : 0;
    regs()[0x82] = 8u << 16 | 8;
    regs()[0x85] = (mem::VRAM_BASE + TEXTURE_OFFSET) >> 3;
    regs()[0xC0] = on ? 0x00030003 : 0;
  };
  sample_texture(true);
  (void)draw(full_quad());
  EXPECT_EQ(pixel(5, 5), 0xFF0000FFu);

  target(8, 8, ColorFormat::Rgba8, TEXTURE_OFFSET);
  sample_texture(false);
  std::vector<shader::OutputVertex> green;
  quad(green, 0, 0, 8, 8, {0, 1, 0, 1});
  EXPECT_EQ(draw(green).amount, 64u);

  target(TARGET_W, TARGET_H);
  sample_texture(true);
  (void)draw(full_quad());
  EXPECT_EQ(pixel(5, 5), 0xFF00FF00u);
}

// The working lists go back to the Gpu with their capacity, and the next draw reuses them.
TEST_F(Draw, ListsGoBackToTheGpu) {
  (void)draw(full_quad());
  const AssemblyLists& lists = gpu.raster_scratch.assembly;
  EXPECT_EQ(lists.triangles.size(), 6u);
  const std::uint32_t* storage = lists.triangles.data();
  EXPECT_GT(gpu.raster_scratch.color.bytes.capacity(), 0u);
  (void)draw(full_quad());
  EXPECT_EQ(gpu.raster_scratch.assembly.triangles.data(), storage);
}

TEST_F(Draw, TraceLines) {
  regs()[0x25E] = 0x100;  // a strip: four triangles of six vertices
  regs()[0x40] = 1;
  log::set_filter("velmor_gpu::raster=trace");
  ::testing::internal::CaptureStderr();
  (void)draw(full_quad());
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(out.find("draw: 6 vertices, topology reg 0x100, viewport 64x64 @(0,0), color buffer "
                     "raw 0x18000000 -> 0x1F000000 Rgba8, texture0_addr=0x00000000 "
                     "texture0_config=0x00000000 texture0_format=0x0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("draw result: 6 verts, 4 tris (0 clipped away, "), std::string::npos) << out;
  EXPECT_NE(out.find("target 0x1F000000 64x64 Rgba8, texture=false first vertex clip=Some([-1.0, "
                     "-1.0, -0.5, 1.0]) screen(x,y,inv_w)=Some("),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("tev0 [00000000, 00000000, 00000000, 00000000, 00000000], tev1 [000F000F, "
                     "00000000, 00000000, 00000000, 00000000], tev buffer 0x00000000"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace velmor::gpu::raster::test
