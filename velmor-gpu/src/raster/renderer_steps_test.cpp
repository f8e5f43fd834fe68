// The draw routine with a hardware renderer (the recording one): which draws it gets and in
// which form, self-sampling chunks, in-between passes, every failure and the draw going on, the
// redraw without the renderer and the renderer back after a throw.
#include "velmor-gpu/src/raster/renderer_steps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/gpu/quiet_hud.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/raster/cpu_shade_stats.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

using velmor::testing::RecordingRenderer;

constexpr std::uint32_t RW = 64;
constexpr std::uint32_t RH = 64;
constexpr std::size_t TARGET_BYTES = 4 * RW * RH;
constexpr std::uint32_t TEXTURE_AT = 0x40000;  // VRAM offset of an 8x8 Rgba8 texture
constexpr std::uint32_t TEXTURE_BYTES = 8 * 8 * 4;

// Throws from its take-over while the Gpu has no renderer (the redraw without it).
class ThrowingHud final : public velmor::testing::QuietHud {
 public:
  std::optional<DrawResult> take_over(std::span<const std::uint32_t>, const MemoryContext&, Gpu& g,
                                      const DrawVertices&) override {
    if (!g.renderer) throw std::runtime_error("a pass failed");
    return std::nullopt;
  }
};

class RendererSteps : public DrawFixture {
 protected:
  RendererSteps() {
    target(RW, RH);
    std::fill_n(vram().begin(), TARGET_BYTES, 0x11);
    auto r = std::make_unique<RecordingRenderer>();
    fake = r.get();
    gpu.renderer = std::move(r);
  }

  std::vector<shader::OutputVertex> full_quad() const {
    std::vector<shader::OutputVertex> v;
    quad(v, 0, 0, RW, RH, {1, 0, 0, 1});
    return v;
  }
  // `n` small triangles inside the target.
  std::vector<shader::OutputVertex> triangles(std::size_t n) const {
    std::vector<shader::OutputVertex> v;
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<float>(4 * i);
      for (const auto& [dx, dy] : {std::pair{0.0F, 0.0F}, {4.0F, 0.0F}, {4.0F, 8.0F}}) {
        v.push_back(vertex(Corner{x + dx, dy, {0, 1, 0, 1}}));
      }
    }
    return v;
  }
  std::vector<std::uint8_t> target_bytes() {
    return {vram().begin(), vram().begin() + TARGET_BYTES};
  }
  // Texture unit 0: an 8x8 Rgba8 texture at a VRAM offset, its texels 0x80 everywhere.
  void texture0(std::uint32_t offset = TEXTURE_AT) {
    regs()[0x80] |= 1;
    regs()[0x82] = 8u << 16 | 8;
    regs()[0x85] = (mem::VRAM_BASE + offset) >> 3;
    regs()[0x8E] = 0;
    if (offset != 0) std::fill_n(vram().begin() + offset, TEXTURE_BYTES, 0x80);
  }
  // Unit 0's texture in surface 0 of the fake.
  void texture_in_surface(gpu::SurfaceView view, std::uint32_t offset = TEXTURE_AT) {
    texture0(offset);
    view.base = GUEST_VRAM + offset;
    view.width = 8;
    fake->surfaces = {view};
    fake->textures[GUEST_VRAM + offset] = {.surface = 0, .row = 0};
  }

  std::string logged(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
  }

  RecordingRenderer* fake = nullptr;
};

TEST_F(RendererSteps, OnlyWholeTileTargetsReachTheRenderer) {
  struct Case {
    std::uint32_t width, height;
    bool to_renderer;
  };
  for (const Case c : {Case{RW, RH, true}, Case{240, 400, true}, Case{240, 250, false}}) {
    SCOPED_TRACE(c.height);
    target(c.width, c.height);
    fake->draws.clear();
    std::vector<shader::OutputVertex> v;
    quad(v, 0, 0, 8, 8, {1, 0, 0, 1});
    const DrawResult r = draw(v);
    if (c.to_renderer) {
      EXPECT_EQ(r, (DrawResult{true, 2}));
      ASSERT_EQ(fake->draws.size(), 1u);
      EXPECT_EQ(fake->draws[0].form, 0u);
      EXPECT_EQ(fake->draws[0].triangles(), 2u);
      EXPECT_EQ(fake->draws[0].request.width, c.width);
      EXPECT_EQ(fake->draws[0].request.height, c.height);
    } else {
      EXPECT_EQ(r, (DrawResult{true, 64}));  // drawn in software
      EXPECT_TRUE(fake->draws.empty());
    }
  }
}

TEST_F(RendererSteps, UnshadedSourcesAreShadedOnTheHostGpu) {
  const std::vector<VertexInputs> inputs(6);
  const std::vector<std::uint64_t> positions{0, 1, 2, 2, 1, 5};
  const std::vector<std::uint32_t> indices{0, 1, 2, 3, 4, 5};
  GpuArrays arrays;
  arrays.ranges.push_back({GUEST_VRAM, 16});
  const DrawVertices sources[] = {
      DrawVertices{DrawVertices::Inputs{positions, &gpu.vertex_unit, &gpu.geometry_unit, inputs}},
      DrawVertices{DrawVertices::GpuInputs{&gpu.vertex_unit, &arrays, indices}}};
  for (const DrawVertices& source : sources) {
    SCOPED_TRACE(source.source.index());
    fake->draws.clear();
    EXPECT_EQ(raster::draw(*gpu.regs, context, gpu, source), (DrawResult{true, 2}));
    ASSERT_EQ(fake->draws.size(), 1u);
    const testing::RecordedRequest& d = fake->draws[0];
    EXPECT_EQ(d.form, 1u);
    const bool raw = source.source.index() == 1;
    EXPECT_EQ(d.raw_arrays, raw);
    EXPECT_EQ(d.inputs.size(), raw ? 0u : 6u);
    EXPECT_EQ(d.indices,
              raw ? indices : std::vector<std::uint32_t>(positions.begin(), positions.end()));
    if (raw) {
      EXPECT_EQ(d.arrays->ranges, arrays.ranges);
    }
    const auto& g = std::get<gpu::GpuShadedVertices>(d.request.geometry);
    EXPECT_EQ(g.viewport.width, static_cast<float>(RW));
  }
  // Without shading on the host GPU raw arrays are not drawn, and nothing is asked.
  fake->gpu_shaders = false;
  fake->draws.clear();
  EXPECT_FALSE(raster::draw(*gpu.regs, context, gpu, sources[1]).handled);
  EXPECT_TRUE(fake->draws.empty());
  gpu.renderer.reset();
  EXPECT_FALSE(raster::draw(*gpu.regs, context, gpu, sources[1]).handled);
}

TEST_F(RendererSteps, SelfSamplingDrawsGoInChunks) {
  // The live option unless the switch is set (its own CTest case sets it to 4).
  gpu.self_draw_chunks = self_chunks() ? 0 : 4;
  texture_in_surface({.dirty = true, .rows = RH}, 0);  // unit 0 samples the target itself
  EXPECT_EQ(draw(triangles(10)), (DrawResult{true, 10}));
  std::vector<std::size_t> chunks;
  for (const auto& d : fake->draws) chunks.push_back(d.triangles());
  EXPECT_EQ(chunks, (std::vector<std::size_t>{3, 3, 3, 1}));
  EXPECT_EQ(fake->draws[0].request.textures[0].surface_format, 0u);

  // Another texture in a surface: one draw. A failing chunk stops the chunks.
  fake->draws.clear();
  texture_in_surface({.dirty = true, .rows = 8});
  EXPECT_EQ(draw(triangles(10)), (DrawResult{true, 10}));
  ASSERT_EQ(fake->draws.size(), 1u);
  EXPECT_EQ(fake->draws[0].triangles(), 10u);
  fake->draws.clear();
  texture_in_surface({.dirty = true, .rows = RH}, 0);
  fake->draw_answers = {std::nullopt, "lost"};
  fake->draw_error = "lost again";
  (void)draw(triangles(10));
  EXPECT_EQ(fake->draws.size(), 2u);
}

TEST_F(RendererSteps, InBetweenPassDropsWhatTheRendererCannotTake) {
  fake->pass = 3;
  fake->draw_error = "no";
  EXPECT_EQ(draw(full_quad()), (DrawResult{true, 0}));
  EXPECT_EQ(target_bytes(), std::vector<std::uint8_t>(TARGET_BYTES, 0x11));
  fake->pass = 1;
  EXPECT_EQ(draw(full_quad()), (DrawResult{true, RW * RH}));
}

// Each failure is logged with the renderer's text and the draw goes on to the next path.
TEST_F(RendererSteps, FailuresAreLoggedAndTheDrawGoesOn) {
  fake->draw_error = "device lost";
  std::string out = logged([&] { EXPECT_EQ(draw(full_quad()), (DrawResult{true, RW * RH})); });
  EXPECT_NE(out.find("the GPU could not draw, device lost, drawing in software"),
            std::string::npos);

  fake->write_back_error = "no memory";
  fake->surfaces = {{.dirty = true, .rows = 8, .base = 0x1F100000, .width = 8}};
  out = logged([&] { EXPECT_EQ(draw(full_quad()).amount, RW * RH); });
  EXPECT_NE(out.find("the GPU could not write back its buffers, no memory"), std::string::npos);
  fake->write_back_error.reset();
  fake->submit_error = "submit failed";
  out = logged([&] { EXPECT_EQ(draw(full_quad()).amount, RW * RH); });
  EXPECT_NE(out.find("the GPU could not write back its buffers, submit failed"), std::string::npos);
  fake->submit_error.reset();

  // A dirty surface over a texture that is not sampled from it: written back first.
  texture0();
  fake->surfaces = {{.dirty = true, .rows = 8, .base = GUEST_VRAM + TEXTURE_AT, .width = 8}};
  fake->range_error = "busy";
  out = logged([&] { EXPECT_EQ(draw(full_quad()).amount, RW * RH); });
  EXPECT_NE(out.find("the GPU could not write back a buffer, busy"), std::string::npos);

  const std::vector<VertexInputs> inputs(3);
  const DrawVertices unshaded{
      DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit, &gpu.geometry_unit, inputs}};
  out = logged([&] { EXPECT_TRUE(raster::draw(*gpu.regs, context, gpu, unshaded).handled); });
  EXPECT_NE(out.find("the GPU could not shade, device lost, shading on the CPU"),
            std::string::npos);
}

TEST_F(RendererSteps, GeometryProgramsOnTheHostGpu) {
  regs()[0x229] = 2;  // geometry shader on
  regs()[0x252] = 0;  // one invocation per primitive of the input count
  regs()[0x289] = 2;  // three inputs each
  regs()[0x24A] = 0;  // one output register
  gpu.geometry_unit.prepare();
  gpu.hardware_draw
      .geometry_slots[{gpu.geometry_unit.fingerprint(), gpu.geometry_unit.entry_point}] = 3;
  fake->program = std::make_shared<gpu::TranslatedProgram>();
  const std::vector<VertexInputs> inputs(6);
  const DrawVertices source{
      DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit, &gpu.geometry_unit, inputs}};
  EXPECT_EQ(raster::draw(*gpu.regs, context, gpu, source), (DrawResult{true, 2}));
  ASSERT_EQ(fake->draws.size(), 1u);
  EXPECT_EQ(fake->draws[0].form, 2u);
  EXPECT_EQ(fake->draws[0].slots.size(), 6u);  // two invocations of three slots
  EXPECT_EQ(
      std::get<gpu::GpuGeometryProgram>(fake->draws[0].request.geometry).layout.per_invocation, 3u);
  EXPECT_EQ(gpu.hardware_draw.geometry_draws, 1u);

  struct Case {
    const char* error;
    const char* line;  // nullptr: nothing logged
  };
  for (const Case c : {Case{"the geometry draw's shader is not ready", nullptr},
                       Case{"bad pipeline",
                            "the GPU could not draw a geometry shader's draw, bad pipeline, "
                            "drawing it on the CPU"}}) {
    fake->draws.clear();
    fake->draw_answers.clear();
    fake->draw_error = c.error;
    const std::string out =
        logged([&] { EXPECT_TRUE(raster::draw(*gpu.regs, context, gpu, source).handled); });
    EXPECT_EQ(out.find("geometry shader's draw") != std::string::npos, c.line != nullptr) << out;
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos);
    }
    EXPECT_GE(fake->draws.size(), 1u);
    EXPECT_EQ(gpu.hardware_draw.geometry_draws, 1u);
  }
  // No translated program yet: the CPU shades it without asking the renderer to draw.
  fake->program.reset();
  fake->draws.clear();
  fake->draw_error.reset();
  (void)raster::draw(*gpu.regs, context, gpu, source);
  for (const auto& d : fake->draws) EXPECT_NE(d.form, 2u);
}

TEST_F(RendererSteps, SurfaceTexturesAreChosenByTheSurfaceState) {
  struct Case {
    const char* name;
    gpu::SurfaceView view;
    bool same_contents;
    bool sampled;
  };
  const std::vector<Case> cases = {
      {"dirty", {.dirty = true, .rows = 8}, false, true},
      {"clean copy that matches", {.keeps_copy = true, .rows = 8}, true, true},
      {"taped that matches", {.taped = true, .rows = 8}, true, true},
      {"clean copy that differs", {.keeps_copy = true, .rows = 8}, false, false},
      {"clean without a copy", {.rows = 8}, true, false},
      {"texture past its rows", {.keeps_copy = true, .rows = 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    texture_in_surface(c.view);
    fake->contents = {std::vector<std::uint8_t>(TEXTURE_BYTES, c.same_contents ? 0x80 : 0x7F)};
    fake->draws.clear();
    ASSERT_TRUE(draw(full_quad()).handled);
    ASSERT_FALSE(fake->draws.empty());
    const SampledTexture& t = fake->draws[0].request.textures[0];
    EXPECT_EQ(t.surface_format, c.sampled ? 0u : 255u);
    EXPECT_EQ(t.surface_address, c.sampled ? GUEST_VRAM + TEXTURE_AT : 0u);
    // A surface texture is never decoded for the CPU unless the surface is short.
    EXPECT_EQ(t.texel_count, c.sampled ? 0u : 64u);
  }
  // Too few rows for the texture: decoded from guest memory as well.
  texture_in_surface({.dirty = true, .rows = 4});
  fake->draws.clear();
  ASSERT_TRUE(draw(full_quad()).handled);
  EXPECT_EQ(fake->draws[0].request.textures[0].surface_format, 0u);
  EXPECT_EQ(fake->draws[0].request.textures[0].texel_count, 64u);
}

TEST_F(RendererSteps, SurfaceSampledDrawsAreRedrawnWithoutTheRenderer) {
  texture_in_surface({.dirty = true, .rows = 8});
  fake->draw_error = "no";
  fake->calls.clear();
  EXPECT_EQ(draw(full_quad()), (DrawResult{true, RW * RH}));
  EXPECT_EQ(gpu.renderer.get(), fake);
  // The dirty surface written back once, the batch finished, then the redraw from memory.
  const std::vector<std::string> tail(fake->calls.end() - 3, fake->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"write back surfaces 0", "submit", "wait"}));
}

TEST_F(RendererSteps, TheRendererIsBackAfterAThrow) {
  texture_in_surface({.dirty = true, .rows = 8});
  fake->draw_error = "no";
  gpu.hud = std::make_unique<ThrowingHud>();
  EXPECT_THROW((void)draw(full_quad()), std::runtime_error);
  EXPECT_EQ(gpu.renderer.get(), fake);

  // A throwing renderer: the borrowed lists are back and the next draw goes through.
  gpu.hud.reset();
  fake->surfaces.clear();
  fake->textures.clear();
  fake->draw_error.reset();
  fake->throw_from = 0;
  EXPECT_THROW((void)draw(full_quad()), std::runtime_error);
  fake->throw_from.reset();
  fake->draws.clear();
  EXPECT_EQ(draw(full_quad()), (DrawResult{true, 2}));
  EXPECT_EQ(fake->draws.size(), 1u);
}

TEST_F(RendererSteps, AlwaysFailingRendererLeavesMemoryAsTheCpuPathDoes) {
  std::vector<shader::OutputVertex> v = triangles(10);
  quad(v, 8, 16, 40, 60, {0.5F, 0.25F, 1, 1});
  gpu.renderer.reset();
  ASSERT_GT(draw(v).amount, 0u);
  const std::vector<std::uint8_t> cpu = target_bytes();

  std::fill_n(vram().begin(), TARGET_BYTES, 0x11);
  auto r = std::make_unique<RecordingRenderer>();
  r->draw_error = "always";
  gpu.renderer = std::move(r);
  ASSERT_GT(draw(v).amount, 0u);
  EXPECT_EQ(target_bytes(), cpu);
}

TEST(CpuShadeStats, OneLineEvery3000Draws) {
  CpuShadeStats stats;
  std::vector<std::string> lines;
  for (int i = 0; i < 6000; ++i) {
    const auto reason = static_cast<CpuShadeReason>(i % 3);
    if (auto line = stats.count(reason, 4, 240, 250)) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "CPU-shaded draws: 1000 already shaded (4000 vertices), 1000 with a geometry shader "
            "(4000), 1000 into a buffer not of whole 8x8 tiles (4000, 240x250)");
}

// Runs in its own CTest case with VELMOR_CPU_SHADE_LOG set: only CPU-shaded draws count.
TEST_F(RendererSteps, CpuShadeLogCountsOnlyCpuShadedDraws) {
  if (!cpu_shade_log()) GTEST_SKIP() << "VELMOR_CPU_SHADE_LOG is not set";
  target(240, 250);
  const std::vector<VertexInputs> inputs(3);
  const DrawVertices unshaded{
      DrawVertices::Inputs{std::nullopt, &gpu.vertex_unit, &gpu.geometry_unit, inputs}};
  // Empty shaded lists: counted, with nothing to draw.
  std::string out = logged([&] {
    for (int i = 0; i < 2999; ++i) (void)draw({});
  });
  EXPECT_EQ(out.find("CPU-shaded draws"), std::string::npos);
  // A vertex-only draw into whole tiles is shaded on the host GPU and not counted.
  target(RW, RH);
  out = logged([&] { (void)raster::draw(*gpu.regs, context, gpu, unshaded); });
  EXPECT_EQ(out.find("CPU-shaded draws"), std::string::npos);
  target(240, 250);
  out = logged([&] { (void)raster::draw(*gpu.regs, context, gpu, unshaded); });
  EXPECT_NE(out.find("CPU-shaded draws: 2999 already shaded (0 vertices), 0 with a geometry "
                     "shader (0), 1 into a buffer not of whole 8x8 tiles (3, 240x250)"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace velmor::gpu::raster::test
