// Vertex shading entry points: engine choice, chunking, scratch reuse and the output length.
#include "velmor-gpu/src/shader/vertex_shading.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/interpreter.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"

namespace velmor::gpu::shader {
namespace {

namespace sa = velmor::testing::shader_asm;

// Shades small assembled programs through the entry points and checks each vertex against the
// scalar interpreter or against values worked out by hand. Units come back from vertex_unit_with
// unprepared, so a test calls prepare once the program is loaded, except where decoding within the
// call is what it tests. Tests of compiled code ask for it, wait for the compiles and ask again
// before they shade.
ShaderUnit vertex_unit_with(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  return unit;
}

// Makes every vertex distinct: vertex 2 has v0 = (2, -2, 1, 1) and v1 = (-8, 2, 3, 2), so a vertex
// shaded out of order shows up.
std::vector<Registers> ramp(std::size_t n) {
  std::vector<Registers> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    in[i][0] = {f, -f, f * 0.5F, 1};
    in[i][1] = {f - 10, 2, 3, f};
  }
  return in;
}

// Branches per vertex, so chunks split.
constexpr const char* PROGRAM = R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mul o0, v0, v1
    other:
    add o1, c1, v1
    done:
    mov o2, v0.wzyx
    end
)";

TEST(VertexShading, TwentyVerticesInChunksEqualScalar) {
  ShaderUnit unit = vertex_unit_with(PROGRAM);
  unit.float_uniforms[1] = {1, 2, 3, 4};
  unit.prepare();
  // Twenty is not a multiple of eight: the batch path takes chunks of 8, 8 and 4, so the short
  // last one is covered.
  const auto in = ramp(20);
  const auto shaded = run_vertices(unit, in);
  ASSERT_EQ(shaded.size(), 20U);
  ShaderState state;
  for (std::size_t i = 0; i < in.size(); ++i) {
    state.input = in[i];
    execute(unit, *unit.decoded, state);
    EXPECT_EQ(shaded[i], state.output) << i;
  }
  // The into-form with a mapping, the same results.
  std::vector<Registers> packed(20);
  // Mask 0b110 picks o1 and o2 and packs them into slots 0 and 1, hence the shifted indices below.
  run_vertices_into(unit, std::span<const Registers>(in), std::span(packed),
                    [](const Registers& r) { return pack_output_registers(0b110, r); });
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(packed[i][0], shaded[i][1]);
    EXPECT_EQ(packed[i][1], shaded[i][2]);
  }
}

TEST(VertexShading, OutputsAnEarlierDrawLeftAreZero) {
  ShaderUnit wide = vertex_unit_with("mov o0, v0\nmov o1, v0\nmov o2, v0\nmov o3, v0\nend");
  ShaderUnit narrow = vertex_unit_with("mov o0, v0\nmov o1, v0\nend");
  wide.prepare();
  narrow.prepare();
  const auto in = ramp(12);
  // Fills o2 and o3 in this thread's scratch, which the narrow draw then reuses. The narrow
  // program never writes them, so they read zero only if the scratch is cleared in between.
  static_cast<void>(run_vertices(wide, in));
  for (const Registers& r : run_vertices(narrow, in)) {
    EXPECT_EQ(r[2], ZERO);
    EXPECT_EQ(r[3], ZERO);
  }
}

TEST(VertexShading, UnpreparedUnitDecodesForTheCall) {
  ShaderUnit unit = vertex_unit_with("add o0, v0, v0\nend");
  const auto shaded = run_vertices(unit, ramp(3));
  // Vertex 2 has v0 = (2, -2, 1, 1), and the program doubles it.
  EXPECT_EQ(shaded[2][0], (Vec4{4, -4, 2, 2}));
  // The unit is const to the call: the decoding lives in a local and is gone afterwards.
  EXPECT_FALSE(unit.decoded);
}

TEST(VertexShading, NaNTracingShadesOnTheScalarInterpreter) {
  ShaderUnit unit = vertex_unit_with("lg2 o0, v1\nend");
  unit.prepare();
  auto in = ramp(3);
  // The logarithm of a negative number is NaN.
  in[1][1][0] = -1;
  // Tracing makes shade_vertices pass over compiled code and the batch interpreter, even for a
  // prepared unit.
  log::set_filter("velmor_gpu::shader::nan=trace");
  ::testing::internal::CaptureStderr();
  const auto shaded = run_vertices(unit, in);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(logged.find("first NaN at pc 0"), std::string::npos) << logged;
  EXPECT_TRUE(std::isnan(shaded[1][0][0]));
}

TEST(VertexShadingDeathTest, OutputListShorterThanInputs) {
  ShaderUnit unit = vertex_unit_with("mov o0, v0\nend");
  unit.prepare();
  const auto in = ramp(4);
  // Three outputs for four inputs: the length check must stop the process before the sink writes
  // past the end.
  std::vector<Registers> out(3);
  EXPECT_DEATH(run_vertices_into(unit, std::span<const Registers>(in), std::span(out),
                                 [](const Registers& r) { return r; }),
               "one output per input");
}

// Random programs once compiled: every vertex as the scalar interpreter shades it alone, groups
// given back included, and the counters show the compiled runs.
TEST(VertexShading, CompiledRandomProgramsEqualScalar) {
  log::set_filter("off");
  std::uint64_t runs = 0;
  // Fixed seeds make a failure repeatable; the message below gives the seed and the program.
  for (std::uint64_t seed = 0x7E57'0000; seed < 0x7E57'0000 + 40; ++seed) {
    std::mt19937_64 rng(seed);
    const std::string source = sa::random_program(rng);
    ShaderUnit unit = vertex_unit_with(source);
    sa::randomize_uniforms(unit, rng);
    unit.prepare();
    // Between 1 and 13 vertices, so part-filled groups occur as well as full ones.
    std::vector<Registers> in(1 + rng() % 13);
    for (auto& v : in) {
      for (auto& r : v) r = sa::random_vec4(rng);
    }
    // The first request only gets the compile going, so its result is dropped; the one after the
    // wait picks up the code.
    static_cast<void>(jit::compiled(unit, unit.decoded));
    jit::wait_for_compiles();
    const auto code = jit::compiled(unit, unit.decoded);
    // Programs without compiled code are skipped; the final check on runs keeps the test from
    // passing when all of them were.
    if (!code) continue;
    std::vector<Registers> out(in.size());
    run_vertices_into(unit, std::span<const Registers>(in), std::span(out),
                      [](const Registers& r) { return r; });
    const auto scalar = batch::test::shade_scalar(unit, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Compares only the registers in the program's output mask; the next test covers the rest.
      ASSERT_EQ(batch::test::first_difference(unit.decoded->outputs, out[i], scalar[i]), "")
          << "seed " << seed << ", vertex " << i << "\n"
          << source;
    }
    runs += code->runs;
  }
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
  EXPECT_GT(runs, 0U);
}

// A register outside the program's outputs reads zero on the compiled path and after a group
// is given back, as on the batch path.
TEST(VertexShading, CompiledOutputsOutsideTheProgramStayZero) {
  ShaderUnit unit = vertex_unit_with(R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mov o0, v0
  other:
    mov o1, v1
  done:
    end
  )");
  // The program tests c0.x < v0.x, and v0.x is the vertex number: 3.5 sends vertices 0 to 3 one
  // way and 4 to 7 the other.
  unit.float_uniforms[0] = {3.5F, 0, 0, 0};
  unit.prepare();
  static_cast<void>(jit::compiled(unit, unit.decoded));
  jit::wait_for_compiles();
  const auto code = jit::compiled(unit, unit.decoded);
  ASSERT_NE(code, nullptr);
  // Groups that take one side each, then a group whose vertices part ways.
  auto mixed = ramp(8);
  // The order of v0.x becomes 0, 5, 2, 3, 4, 1, 6, 7, so both halves now hold vertices from each
  // side.
  std::swap(mixed[1], mixed[5]);
  for (const auto& in : {ramp(8), mixed}) {
    // Through the sink, whose blocks earlier calls wrote in full.
    std::vector<Registers> out(in.size());
    run_vertices_into(unit, std::span<const Registers>(in), std::span(out),
                      [](const Registers& r) { return r; });
    const auto scalar = batch::test::shade_scalar(unit, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Mask 0xFFFF compares all 16 registers, including those the program never writes.
      EXPECT_EQ(batch::test::first_difference(0xFFFF, out[i], scalar[i]), "") << i;
      EXPECT_EQ(out[i][5], (Vec4{0, 0, 0, 0})) << i;
    }
  }
  // Without this, the test could pass on the batch interpreter alone.
  EXPECT_GT(code->runs, 0U);
}

}  // namespace
}  // namespace velmor::gpu::shader
