// The geometry stage on the CPU: mode dispatch, the fixed-primitive bounds and runs, invocations
// from the vertex stream, strips across invocations, packing, the draw order and parallel runs
// equal to one thread.
#include "velmor-gpu/src/raster/geometry_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;
using shader::OutputVertex;
using shader::Registers;
using shader::ShaderUnit;
using shader::Vec4;

// Assembles and prepares a unit from source. The tests use it for vertex programs as well as
// geometry programs.
ShaderUnit gs_unit(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  unit.prepare();
  return unit;
}

// A draw's geometry settings as plain counts, which regs() encodes. The defaults describe mode 0
// with three packed outputs a vertex and four attributes an invocation.
struct GeometryDraw {
  std::uint32_t mode = 0;
  std::uint32_t per_vertex = 3;
  std::uint32_t per_invocation = 4;
  std::uint32_t fixed = 3;
  // First float uniform that mode 2 writes.
  std::uint32_t start = 0;
  std::uint64_t input_map = 0x3210;
  // Bits 0 to 2 keep o0 to o2, the three registers PASS_THROUGH writes.
  std::uint32_t vertex_mask = 0x7;

  // The rest of the register file stays zero; it must be long enough to pass the size check in
  // geometry_stage. Counts are stored less one, so a count of 0 would wrap.
  [[nodiscard]] std::vector<std::uint32_t> regs() const {
    std::vector<std::uint32_t> r(0x300);
    r[REG_GEOMETRY_STAGE] = 2;
    r[REG_VS_OUTPUT_COUNT] = per_vertex - 1;
    // Mode in the low byte, vertices per primitive less one from bit 8, start uniform from bit 16:
    // mode 2, fixed 3, start 4 gives 0x40202.
    r[REG_GS_CONFIG] = mode | (fixed - 1) << 8 | start << 16;
    r[REG_GS_INPUT_CONFIG] = per_invocation - 1;
    r[REG_GS_INPUT_MAP_LOW] = static_cast<std::uint32_t>(input_map);
    r[REG_GS_INPUT_MAP_HIGH] = static_cast<std::uint32_t>(input_map >> 32);
    r[REG_GS_OUTPUT_MASK] = 0xF;  // the default output map: position o0, colour o2
    r[REG_VS_OUTPUT_MASK] = vertex_mask;
    return r;
  }
};

constexpr const char* PASS_THROUGH = "mov o0, v0\nmov o1, v1\nmov o2, v2\nend";

// One triangle: position in0, colour in1; position in2, colour in3; position in0, colour in3.
constexpr const char* SHOW_INPUTS = R"(
    setemit 0
    mov o0, v0
    mov o2, v1
    emit
    setemit 1
    mov o0, v2
    mov o2, v3
    emit
    setemit 2, prim
    mov o0, v0
    emit
    end
)";

// Vertex k's attribute a is (10k + a, 0, 0, 1).
std::vector<Registers> numbered_registers(std::size_t n) {
  std::vector<Registers> in(n);
  for (std::size_t k = 0; k < n; ++k) {
    // As a stays below 10, an x value names its source: 21 is attribute 1 of vertex 2.
    for (std::size_t a = 0; a < 4; ++a) in[k][a] = {static_cast<float>(10 * k + a), 0, 0, 1};
  }
  return in;
}

// Position x alone is enough to tell which attribute reached each corner.
std::vector<float> xs(const std::vector<OutputVertex>& vertices) {
  std::vector<float> out;
  for (const auto& v : vertices) out.push_back(v.position[0]);
  return out;
}

// Compares bytes, since float equality would reject matching NaNs and accept 0 for -0. The empty
// test keeps null data pointers out of memcmp.
bool same_output_bits(const std::vector<OutputVertex>& a, const std::vector<OutputVertex>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(OutputVertex)) == 0);
}

// The warning flag is static in geometry_stage and shared by the unsupported modes, so the mode 1
// call has to be the first of its kind in the process. Mode 3 then prints nothing.
TEST(GeometryStage, OtherModesWarnOnceAndGiveNothing) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(SHOW_INPUTS);
  const auto in = numbered_registers(4);
  ::testing::internal::CaptureStderr();
  const auto one = geometry_stage(GeometryDraw{.mode = 1}.regs(), vs, gs, in, std::nullopt);
  const std::string first = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  const auto three = geometry_stage(GeometryDraw{.mode = 3}.regs(), vs, gs, in, std::nullopt);
  const std::string second = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("geometry shader mode 1 is not implemented"), std::string::npos) << first;
  EXPECT_EQ(second, "");
  EXPECT_TRUE(one.vertices.empty());
  EXPECT_TRUE(three.vertices.empty());
  EXPECT_FALSE(one.indices);
}

// Four vertices of two attributes need eight uniforms. From 88 they end at c95, the last one, and
// fit; from 90 they would reach c97, so both primitives are skipped. In the fitting case c88, c90
// and c92 hold attribute 0 of a primitive's first three vertices, hence 0, 10, 20 and then 40, 50,
// 60.
TEST(GeometryStage, FixedPrimitivesMustFitTheUniforms) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(R"(
    setemit 0
    mov o0, c88
    emit
    setemit 1
    mov o0, c90
    emit
    setemit 2, prim
    mov o0, c92
    emit
    end
  )");
  const auto in = numbered_registers(8);
  struct Case {
    std::uint32_t start;
    std::vector<float> xs;
  };
  const Case cases[] = {{90, {}}, {88, {0, 10, 20, 40, 50, 60}}};
  for (const Case& c : cases) {
    const GeometryDraw draw{.mode = 2, .per_vertex = 2, .fixed = 4, .start = c.start};
    EXPECT_EQ(xs(geometry_stage(draw.regs(), vs, gs, in, std::nullopt).vertices), c.xs) << c.start;
  }
}

constexpr const char* FROM_UNIFORMS = R"(
    setemit 0
    mov o0, c0
    emit
    setemit 1
    mov o0, c1
    emit
    setemit 2, prim
    mov o0, c2
    emit
    end
)";

// Vertices 0 to 8 fill three primitives; vertex 9 cannot complete a fourth and is dropped.
TEST(GeometryStage, TenVerticesMakeThreePrimitivesOfThree) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(FROM_UNIFORMS);
  const std::vector<Vec4> uniforms_before = gs.float_uniforms;
  const GeometryDraw draw{.mode = 2, .per_vertex = 1, .fixed = 3};
  const auto shaded = geometry_stage(draw.regs(), vs, gs, numbered_registers(10), std::nullopt);
  EXPECT_EQ(xs(shaded.vertices), (std::vector<float>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
  EXPECT_EQ(gs.float_uniforms, uniforms_before);  // runs work on copies
}

TEST(GeometryStage, InvocationsFromTheVertexStream) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(SHOW_INPUTS);
  struct Case {
    std::uint64_t map;
    std::vector<float> positions, colours;
  };
  // Three attributes a vertex, four an invocation: two vertices each, the fifth and sixth
  // attributes and the odd fifth vertex dropped.
  const Case cases[] = {
      {0x3210, {0, 2, 0, 20, 22, 20}, {1, 10, 10, 21, 30, 30}},
      // Every attribute to register 0: the fourth wins.
      {0x0000, {10, 0, 10, 30, 0, 30}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    const GeometryDraw draw{.mode = 0, .per_vertex = 3, .per_invocation = 4, .input_map = c.map};
    // With map 0x3210, vertices 0 and 1 supply 0, 1, 2 and 10 to v0 to v3. SHOW_INPUTS then gives
    // positions 0, 2, 0 and colours 1, 10, 10; the third corner does not write o2, so it keeps the
    // second one's colour. With map 0, v0 ends as 10 and the other registers read 0.
    const auto shaded = geometry_stage(draw.regs(), vs, gs, numbered_registers(5), std::nullopt);
    EXPECT_EQ(xs(shaded.vertices), c.positions);
    std::vector<float> colours;
    for (const auto& v : shaded.vertices) colours.push_back(v.color[0]);
    EXPECT_EQ(colours, c.colours);
  }
}

// Each primitive after the first sees b15 set, closes a triangle with its c0 in slot 2, then
// refills slots 0 and 1. Primitive 0 leaves 10 and 20 waiting, primitive 1 adds 30 and leaves 40
// and 50, and primitive 2 adds 60. Its own 70 and 80 are never joined.
TEST(GeometryStage, StripSeesBoolean15ClearOnlyFirst) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  ShaderUnit gs = gs_unit(R"(
    ifu b15, fill, fill
    setemit 2, prim
    mov o0, c0
    emit
  fill:
    setemit 0
    mov o0, c1
    emit
    setemit 1
    mov o0, c2
    emit
    end
  )");
  gs.bool_uniforms = 1U << 15;  // cleared for the first invocation all the same
  const GeometryDraw draw{.mode = 2, .per_vertex = 1, .fixed = 3};
  const auto shaded = geometry_stage(draw.regs(), vs, gs, numbered_registers(9), std::nullopt);
  // Triangles join the slots the previous primitive filled.
  EXPECT_EQ(xs(shaded.vertices), (std::vector<float>{10, 20, 30, 40, 50, 60}));
  // The stage sets and clears the boolean on its own copy, not on the caller's unit.
  EXPECT_EQ(gs.bool_uniforms, 1U << 15);
}

// Output register r holds the value r, so the result shows which registers were packed. Mask
// 0x0012 has bits 1 and 4 set: o1 becomes attribute 0, the position, and o4 attribute 1, the
// colour. Mask 0 leaves the registers in place, giving 0 and 1.
TEST(GeometryStage, VertexOutputsArePackedByTheMask) {
  ShaderUnit vs = gs_unit("mov o0, c0\nmov o1, c1\nmov o2, c2\nmov o3, c3\nmov o4, c4\nend");
  for (std::size_t r = 0; r < 5; ++r) vs.float_uniforms[r] = {static_cast<float>(r), 0, 0, 1};
  // The uniforms changed after gs_unit prepared the unit, so it is prepared again.
  vs.prepare();
  const ShaderUnit gs = gs_unit(SHOW_INPUTS);
  struct Case {
    std::uint32_t mask;
    float position, colour;
  };
  const Case cases[] = {{0, 0, 1}, {0x0012, 1, 4}};
  for (const Case& c : cases) {
    const GeometryDraw draw{
        .mode = 0, .per_vertex = 2, .per_invocation = 2, .input_map = 0x10, .vertex_mask = c.mask};
    const auto shaded = geometry_stage(draw.regs(), vs, gs, numbered_registers(1), std::nullopt);
    ASSERT_EQ(shaded.vertices.size(), 3U) << c.mask;
    EXPECT_EQ(shaded.vertices[0].position[0], c.position) << c.mask;
    EXPECT_EQ(shaded.vertices[0].color[0], c.colour) << c.mask;
  }
}

// Each vertex is an invocation of its own and feeds v0 alone, so the middle corner, read from v2,
// is 0. The order 1, 1, 0 therefore gives 10, 0, 10 twice and then zeros.
TEST(GeometryStage, DrawOrderUsesAVertexTwice) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(SHOW_INPUTS);
  const std::vector<std::uint64_t> order{1, 1, 0};
  const GeometryDraw draw{.mode = 0, .per_vertex = 1, .per_invocation = 1, .input_map = 0};
  const auto shaded = geometry_stage(draw.regs(), vs, gs, numbered_registers(2), order);
  EXPECT_EQ(xs(shaded.vertices), (std::vector<float>{10, 0, 10, 10, 0, 10, 0, 0, 0}));
  EXPECT_FALSE(shaded.indices);
}

// Switching on NaN tracing must add a log line and leave the output the same to the bit.
TEST(GeometryStage, NanTracingTakesTheInterpreterFallback) {
  const ShaderUnit vs = gs_unit(PASS_THROUGH);
  const ShaderUnit gs = gs_unit(R"(
    setemit 0
    lg2 o0, c0
    emit
    setemit 1
    mov o0, c1
    emit
    setemit 2, prim
    mov o0, c2
    emit
    end
  )");
  auto in = numbered_registers(6);
  // Vertex 3 opens the second primitive, so its -1 lands in c0 and lg2 yields a NaN at output
  // vertex 3. The first primitive has 0 there, whose logarithm is minus infinity and not a NaN.
  // The lg2 follows one setemit, hence pc 1.
  in[3][0] = {-1, 0, 0, 1};
  const GeometryDraw draw{.mode = 2, .per_vertex = 1, .fixed = 3};
  const auto plain = geometry_stage(draw.regs(), vs, gs, in, std::nullopt);
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  const auto traced = geometry_stage(draw.regs(), vs, gs, in, std::nullopt);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // The filter is global, so it is restored before the assertions, one of which can end the test
  // early.
  log::set_filter("info");
  EXPECT_NE(logged.find("first NaN at pc 1"), std::string::npos) << logged;
  ASSERT_EQ(traced.vertices.size(), 6U);
  EXPECT_TRUE(std::isnan(traced.vertices[3].position[0]));
  EXPECT_TRUE(same_output_bits(traced.vertices, plain.vertices));
}

TEST(GeometryStage, ShadeFixedPrimitivesSkipsWhatPassesTheLastUniform) {
  const ShaderUnit gs = gs_unit(FROM_UNIFORMS);
  const auto map = shader::OutputMap::build(shader::OutputMap::from_regs(GeometryDraw{}.regs()), 0);
  const std::vector<std::vector<Vec4>> primitives{
      {{1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}},
      {{4, 0, 0, 1}, {5, 0, 0, 1}, {6, 0, 0, 1}},
  };
  EXPECT_EQ(xs(shade_fixed_primitives(gs, 0, map, primitives)),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // Three attributes from 94 would need c96, one past the last uniform, so both primitives are
  // skipped.
  EXPECT_TRUE(shade_fixed_primitives(gs, 94, map, primitives).empty());
}

// Data-dependent: one or two triangles per primitive or invocation.
std::string branching_geometry(std::string_view a, std::string_view b, std::string_view c) {
  // The second triangle depends on whether x of c0 is less than x of the second operand. It
  // rewrites slot 0 alone and reuses the corners left in slots 1 and 2, so output sizes differ
  // between primitives and a wrong joining order would show.
  return fmt::format(R"(
    mov r0, {1}
    cmp c0, r0, lt, lt
    setemit 0
    mov o0, {0}
    mov o2, {2}
    emit
    setemit 1
    add o0, {1}, r0
    emit
    setemit 2, prim
    mul o0, {2}, r0
    emit
    ifc x, done, done
    setemit 0, prim
    mov o0, {1}
    emit
  done:
    end
  )",
                     a, b, c);
}

// One case of the parallel comparison; the name becomes the test's suffix.
struct Seeded {
  const char* name;
  std::uint32_t mode;  // 0xFF: the vertex path alone
  std::size_t size;    // vertices, primitives or invocations
};

class GeometryStageSeeded : public ::testing::TestWithParam<Seeded> {};

// Four workers give, bit for bit, what one thread gives.
TEST_P(GeometryStageSeeded, FourWorkersEqualOneThread) {
  const Seeded& p = GetParam();
  // Seeded from the case itself, so a failure repeats with the same inputs.
  std::mt19937_64 rng(p.size * 31 + p.mode);
  ShaderUnit vs = gs_unit(R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mul o0, v0, v1
    other:
    add o1, c1, v1
    done:
    mov o2, v0.wzyx
    end
  )");
  // Mode 0 reads its attributes from input registers. The fixed mode reads them from c4 on,
  // matching .start = 4, which leaves the random c0 free for the comparison.
  ShaderUnit gs = gs_unit(p.mode == 0 ? branching_geometry("v0", "v1", "v2")
                                      : branching_geometry("c4", "c5", "c6"));
  for (ShaderUnit* unit : {&vs, &gs}) {
    unit->float_uniforms[0] = sa::random_vec4(rng);
    unit->float_uniforms[1] = sa::random_vec4(rng);
    unit->prepare();
  }
  // Three vertices of three attributes make the nine that one invocation or primitive takes.
  const std::size_t vertices = p.mode == 0xFF ? p.size : p.size * 3;
  std::vector<Registers> in(vertices);
  for (auto& v : in) {
    for (std::size_t a = 0; a < 3; ++a) v[a] = sa::random_vec4(rng);
  }
  // For 0xFF the mask leaves mode 3, which does not matter because the geometry stage is switched
  // off below.
  GeometryDraw draw{.mode = p.mode & 3,
                    .per_vertex = 3,
                    .per_invocation = 9,
                    .fixed = 3,
                    .start = 4,
                    .input_map = 0x876543210};
  auto regs = draw.regs();
  if (p.mode == 0xFF) regs[REG_GEOMETRY_STAGE] = 0;

  ThreadPool four({.threads = 4, .name = shader_worker_thread_name});
  ThreadPool one({.threads = 1, .name = shader_worker_thread_name});
  const auto on = [&](ThreadPool& pool) {
    // The same pool serves both stages, so the two runs differ in thread count alone. Vertices33
    // lies just above the threshold of 32.
    return shade_vertices(regs, vs, gs, in, std::nullopt,
                          {.shader_pool = &pool, .group_pool = &pool, .parallel_below = 32})
        .vertices;
  };
  const auto parallel = on(four);
  const auto single = on(one);
  // Each primitive or invocation emits at least one triangle; this keeps two empty results from
  // passing as equal.
  EXPECT_GE(parallel.size(), p.mode == 0xFF ? p.size : p.size * 3);
  EXPECT_TRUE(same_output_bits(parallel, single));
}

// Forty invocations exceed the eight from which geometry_stage.cpp splits the work, and make ten
// groups of four.
INSTANTIATE_TEST_SUITE_P(Sizes, GeometryStageSeeded,
                         ::testing::Values(Seeded{"Vertices1000", 0xFF, 1000},
                                           Seeded{"Vertices33", 0xFF, 33},
                                           Seeded{"FixedPrimitives40", 2, 40},
                                           Seeded{"FixedPrimitives8", 2, 8},
                                           Seeded{"Invocations40", 0, 40}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velmor::gpu::raster
