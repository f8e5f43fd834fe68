// Draws whose vertices the interpreting shader shades, on lavapipe: the same pixels as the CPU's
// vertices, indices past the arrays, and the depth range with and without unrestricted ranges.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/recorded_work_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace sa = velmor::testing::shader_asm;

constexpr std::uint32_t SHADED_SIDE = 64;
constexpr std::uint32_t SHADED_CPU_AT = GuestSurfaceTest::VRAM_AT;
constexpr std::uint32_t SHADED_GPU_AT = GuestSurfaceTest::VRAM_AT + 0x10000;
constexpr std::uint32_t SHADED_DEPTH_AT = GuestSurfaceTest::VRAM_AT + 0x20000;
constexpr std::uint32_t SHADED_ARRAYS_AT = GuestSurfaceTest::VRAM_AT + 0x30000;
constexpr gpu::shader::Vec4 SHADED_COLOUR{1.0F, 0.5F, 0.25F, 1.0F};
// Clip-space corners of a quad over the whole target, counter-clockwise from the bottom left.
constexpr std::array<gpu::shader::Vec4, 4> SHADED_CORNERS = {
    gpu::shader::Vec4{-1, -1, -0.5F, 1}, {1, -1, -0.5F, 1}, {1, 1, -0.5F, 1}, {-1, 1, -0.5F, 1}};

class GpuShadedDraw : public GuestSurfaceTest {
 protected:
  void SetUp() override {
    GuestSurfaceTest::SetUp();
    regs[0x113] = 1;
    regs[0x107] = 0xF00;
    regs[0x102] = 3;
    for (const std::uint32_t stage : {0xC8, 0xD0, 0xD8, 0xF0, 0xF8}) regs[stage] = 0x000F000F;
    sa::load(unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
    unit.prepare();
    for (std::size_t v = 0; v < 4; ++v) {
      inputs[v][0] = SHADED_CORNERS[v];
      inputs[v][1] = SHADED_COLOUR;
    }
    semantics.fill(gpu::shader::SEMANTIC_ABSENT);
    for (std::uint32_t i = 0; i < 8; ++i) semantics[i] = i;  // position o0, colour o1
  }
  // Lavapipe compiles a vertex shader at its first draw, which under load takes longer than the
  // renderer's bounded wait: draws are waited for until they are done, again once the compile
  // threads have made the draw's own pipeline in place of the stand-in, and the surface dropped.
  // Only the cases that draw on the fixture's renderer call it (the rest make their own).
  void warm_up() {
    for (int round = 0; round < 3; ++round) {
      // A job counts as outstanding until its result is taken.
      for (int tries = 0; tries < 100; ++tries) {
        renderer->drain_compile_results();
        if (renderer->pipelines().jobs_outstanding() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      draw(request(SHADED_GPU_AT, shaded(SHADED_QUAD)));
      ASSERT_TRUE(finish_recorded_work(*renderer));
    }
    renderer->reset_surfaces(renderer->scale());
  }

  [[nodiscard]] gpu::RendererRequest request(std::uint32_t address,
                                             const gpu::RequestGeometry& geometry) {
    gpu::RendererRequest r;
    r.regs = regs;
    r.geometry = geometry;
    r.color_address = address;
    r.clip = {0, 0, SHADED_SIDE, SHADED_SIDE};
    r.width = SHADED_SIDE;
    r.height = SHADED_SIDE;
    r.depth_map = depth_map;
    r.depth_address = SHADED_DEPTH_AT;
    r.depth_bytes = 4;
    r.depth_or_stencil = has_depth;
    return r;
  }
  [[nodiscard]] gpu::GpuShadedVertices shaded(std::span<const std::uint32_t> indices) const {
    return gpu::GpuShadedVertices{
        .vertex_unit = &unit,
        .inputs = inputs,
        .arrays = nullptr,
        .indices = indices,
        .layout = semantics,
        .viewport = {.width = SHADED_SIDE, .height = SHADED_SIDE, .x = 0, .y = 0},
        .cull_mode = 0};
  }
  void draw(const gpu::RendererRequest& r) {
    const auto drawn = renderer->draw(context, r);
    ASSERT_TRUE(drawn) << drawn.error();
  }
  // The key of the pipeline the last recorded draw bound.
  [[nodiscard]] std::optional<PipelineKey> drawn_key() const {
    const auto& recorded = renderer->renderings().recorder().recorded();
    if (!recorded) return std::nullopt;
    for (const auto& [key, pipeline] : renderer->pipelines().pipelines()) {
      if (handle_bits(pipeline) == recorded->pipeline) return key;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<std::uint8_t> drawn_bytes(std::uint32_t address) {
    const auto written =
        renderer->write_back_range(context, address, SHADED_SIDE * SHADED_SIDE * 4);
    EXPECT_TRUE(written) << written.error();
    return read(address, SHADED_SIDE * SHADED_SIDE * 4);
  }
  // The same quad with the CPU's shaded vertices.
  void draw_on_cpu() {
    std::vector<gpu::Screen> screens;
    for (const auto& [x, y] : {std::array<float, 2>{0, 0}, {64, 0}, {64, 64}, {0, 64}}) {
      gpu::Screen s;
      s.x = x;
      s.y = y;
      s.z = 0.5F;
      s.inv_w = 1;
      s.color = SHADED_COLOUR;
      screens.push_back(s);
    }
    draw(request(SHADED_CPU_AT,
                 gpu::ShadedTriangles{.vertices = screens, .triangles = SHADED_QUAD}));
  }

  static constexpr std::array<std::uint32_t, 6> SHADED_QUAD = {0, 1, 2, 0, 2, 3};
  std::array<std::uint32_t, REGISTER_WORDS> regs{};
  gpu::shader::ShaderUnit unit;
  std::vector<gpu::VertexInputs> inputs = std::vector<gpu::VertexInputs>(4);
  gpu::OutputLayout semantics{};
  gpu::DepthMap depth_map{.scale = 1, .offset = 0};
  bool has_depth = false;
};

// The program translated once the warm-up's draws let its translation and pipeline arrive, and
// run by `shade.vert` with VELMOR_INTERPRET_SHADERS.
TEST_F(GpuShadedDraw, GivesThePixelsOfTheCpusVertices) {
  for (const bool interpret : {false, true}) {
    SCOPED_TRACE(interpret ? "interpreted" : "translated");
    const velmor::testing::ScopedEnv env("VELMOR_INTERPRET_SHADERS", interpret ? "1" : nullptr);
    if (interpret) make_renderer();
    warm_up();
    draw_on_cpu();
    draw(request(SHADED_GPU_AT, shaded(SHADED_QUAD)));
    const std::optional<PipelineKey> key = drawn_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->vertex.kind, interpret ? VertexKind::Interpreted : VertexKind::Translated);
    const std::vector<std::uint8_t> gpu = drawn_bytes(SHADED_GPU_AT);
    const std::vector<std::uint8_t> cpu = drawn_bytes(SHADED_CPU_AT);
    EXPECT_EQ(gpu, cpu);
    EXPECT_NE(cpu, std::vector<std::uint8_t>(cpu.size(), 0));
  }
}

// A geometry program that passes each triangle on, run with the vertex program as one translated
// vertex shader over the invocations' slots: the CPU's quad again.
TEST_F(GpuShadedDraw, AGeometryPairDrawsTheCpusPixels) {
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  make_renderer();
  gpu::shader::ShaderUnit geometry;
  sa::load(geometry, sa::assemble_or_die("setemit 0\nmov o0, v0\nmov o1, v1\nemit\n"
                                         "setemit 1\nmov o0, v2\nmov o1, v3\nemit\n"
                                         "setemit 2, prim\nmov o0, v4\nmov o1, v5\nemit\nend\n"));
  geometry.prepare();
  ASSERT_TRUE(geometry.decoded);
  const auto slots = gpu::shader::glsl::geometry_slots(*geometry.decoded, geometry.entry_point);
  ASSERT_EQ(slots, 3u);
  // Two outputs a vertex, three vertices an invocation, attribute i into register i.
  const gpu::GeometryLayout layout{.outputs = semantics,
                                   .input_config = 5,
                                   .input_maps = {0x543210, 0},
                                   .vertex_outputs = 0x3,
                                   .vertex_output_count = 1,
                                   .config = 0,
                                   .per_invocation = 3,
                                   .slots = 3};
  std::vector<gpu::VertexInputs> ordered;
  for (const std::uint32_t i : SHADED_QUAD) ordered.push_back(inputs[i]);
  const std::vector<std::uint32_t> slot_list = {0, 1, 2, 3, 4, 5};
  std::shared_ptr<const gpu::TranslatedProgram> program =
      renderer->translated_program(unit, geometry, layout, semantics);
  ASSERT_NE(program, nullptr) << "translated at once while waiting for shaders";
  EXPECT_EQ(renderer->translated_program(unit, geometry, layout, semantics), program);

  draw_on_cpu();
  draw(request(SHADED_GPU_AT,
               gpu::GpuGeometryProgram{
                   .vertex_unit = &unit,
                   .geometry_unit = &geometry,
                   .inputs = ordered,
                   .slots = slot_list,
                   .layout = layout,
                   .vertex_layout = semantics,
                   .program = program,
                   .viewport = {.width = SHADED_SIDE, .height = SHADED_SIDE, .x = 0, .y = 0},
                   .cull_mode = 0}));
  const std::optional<PipelineKey> key = drawn_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->vertex, VertexStage::translated(program->key));
  const std::vector<std::uint8_t> gpu = drawn_bytes(SHADED_GPU_AT);
  const std::vector<std::uint8_t> cpu = drawn_bytes(SHADED_CPU_AT);
  EXPECT_EQ(gpu, cpu);
  EXPECT_NE(cpu, std::vector<std::uint8_t>(cpu.size(), 0));

  // A pair whose translation is not there stays on the CPU, without a word.
  gpu::RendererRequest pending =
      request(SHADED_GPU_AT, gpu::GpuGeometryProgram{.vertex_unit = &unit,
                                                     .geometry_unit = &geometry,
                                                     .inputs = ordered,
                                                     .slots = slot_list,
                                                     .layout = layout,
                                                     .program = nullptr,
                                                     .viewport = {},
                                                     .cull_mode = 0});
  const auto refused = renderer->draw(context, pending);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), gpu::GEOMETRY_SHADER_NOT_READY);
}

// The guest's indices address the vertex bytes: one past the arrays reads zeros, which place
// nothing, and nothing is read outside the buffer.
TEST_F(GpuShadedDraw, IndicesPastTheArraysReadZero) {
  warm_up();
  draw_on_cpu();
  std::vector<std::uint8_t> vertices(4 * 32);
  for (std::size_t v = 0; v < 4; ++v) {
    std::memcpy(vertices.data() + 32 * v, SHADED_CORNERS[v].data(), 16);
    std::memcpy(vertices.data() + 32 * v + 16, SHADED_COLOUR.data(), 16);
  }
  memory.write_bytes(SHADED_ARRAYS_AT, vertices);
  gpu::raster::GpuArrays arrays;
  arrays.ranges = {
      gpu::raster::GuestRange{SHADED_ARRAYS_AT, static_cast<std::uint32_t>(vertices.size())}};
  arrays.attributes[0] =
      gpu::raster::GpuAttribute{.range = 0, .stride = 32, .offset = 0, .type = 3, .count = 4};
  arrays.attributes[1] =
      gpu::raster::GpuAttribute{.range = 0, .stride = 32, .offset = 16, .type = 3, .count = 4};
  const std::array<std::uint32_t, 9> indices = {0, 1, 2, 0, 2, 3, 1000, 70000, 0xFFFFFFF0};
  gpu::GpuShadedVertices geometry = shaded(indices);
  geometry.inputs = {};
  geometry.arrays = &arrays;
  draw(request(SHADED_GPU_AT, geometry));
  const std::vector<std::uint8_t> gpu = drawn_bytes(SHADED_GPU_AT);
  const std::vector<std::uint8_t> cpu = drawn_bytes(SHADED_CPU_AT);
  EXPECT_EQ(gpu, cpu);
  EXPECT_NE(cpu, std::vector<std::uint8_t>(cpu.size(), 0));
}

// n = offset and f = offset - scale past 0..1: the viewport keeps them where the device allows
// unrestricted depth ranges; otherwise 0..1 and the fragment shader that writes depth.
TEST_F(GpuShadedDraw, DepthPastTheUnitRange) {
  has_depth = true;
  regs[0x107] = 0x1F00;  // depth writes, no test
  regs[0x115] = 1;
  depth_map = {.scale = 1.0F, .offset = 1.5F};
  struct Case {
    const char* name;
    bool masked;
  };
  for (const Case c : {Case{"masked off", true}, Case{"unrestricted", false}}) {
    SCOPED_TRACE(c.name);
    const velmor::testing::ScopedEnv env("VELMOR_DEPTH_IN_SHADER", c.masked ? "1" : nullptr);
    make_renderer();
    if (!c.masked && !renderer->traits().depth_range_unrestricted) {
      GTEST_SKIP() << "the device has no unrestricted depth ranges";
    }
    EXPECT_EQ(renderer->traits().depth_range_unrestricted, !c.masked);
    draw(request(SHADED_GPU_AT, shaded(SHADED_QUAD)));
    const auto& recorded = renderer->renderings().recorder().recorded();
    ASSERT_TRUE(recorded);
    const float min_depth = std::bit_cast<float>(recorded->viewport[4]);
    const float max_depth = std::bit_cast<float>(recorded->viewport[5]);
    EXPECT_EQ(min_depth, c.masked ? 0.0F : 1.5F);
    EXPECT_EQ(max_depth, c.masked ? 1.0F : 0.5F);
    const std::optional<PipelineKey> key = drawn_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->vertex, VertexStage::interpreted());
    EXPECT_EQ((key->fragment[28] >> 2) & 1, c.masked ? 1U : 0U);  // depth in the shader
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
