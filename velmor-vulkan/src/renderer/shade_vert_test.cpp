// The interpreting vertex shader on lavapipe beside the scalar interpreter and the translator:
// seeded programs bit for bit, the dropped seventeenth block, the position it places, and reads
// past the vertex bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/testing/shader/glsl/seeded_programs_test_support.hpp"
#include "velmor-vulkan/testing/renderer/shade_vert_test_support.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"
#include "velmor-vulkan/testing/renderer/vertex_runner.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using ShadeVert = velmor::testing::vulkan::VulkanTest;

constexpr int SHADE_SEEDS = 300;
constexpr int EDGE_SHARD = 40;

// Seeds [first, first + 50): the interpreting shader bit for bit the scalar interpreter. The
// same seeds run translated against the interpreter in translated_random_test.cpp.
void check_interpreted_seeds(int first) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  for (int seed = first; seed < first + SHADE_SEEDS / 3; ++seed) {
    const auto c = seeded_case(seed);
    const auto shaded = run_interpreting(*runner, c->unit, c->inputs);
    ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error();
    EXPECT_EQ(output_differences(run_interpreted(c->unit, c->program, c->inputs), *shaded), "")
        << "seed " << seed << " (VELMOR_SHADER_DIFF_SEED=" << seed
        << " VELMOR_SHADER_DIFF_COUNT=1), program:\n"
        << c->source;
  }
}

using ShadeVertSeedsA = ShadeVert;
using ShadeVertSeedsB = ShadeVert;
using ShadeVertSeedsC = ShadeVert;
TEST_F(ShadeVertSeedsA, MatchTheInterpreter) {
  check_interpreted_seeds(0);
}
TEST_F(ShadeVertSeedsB, MatchTheInterpreter) {
  check_interpreted_seeds(SHADE_SEEDS / 3);
}
TEST_F(ShadeVertSeedsC, MatchTheInterpreter) {
  check_interpreted_seeds(2 * SHADE_SEEDS / 3);
}

// Edge seeds [first, first + 40): each translation, every output of the interface included,
// gives what the interpreting shader gives with registers read before they are written and NaN,
// infinities, signed zeros and denormals in the inputs and uniforms.
void check_edge_seeds(int first) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  int translated = 0;
  for (int seed = first; seed < first + EDGE_SHARD; ++seed) {
    const auto c = edge_case(seed);
    if (!translate(c->program, 0, identity_semantics())) continue;
    ++translated;
    const auto interpreting = run_interpreting(*runner, c->unit, c->inputs);
    ASSERT_TRUE(interpreting) << "seed " << seed << ": " << interpreting.error();
    const auto shaded = run_translated(*runner, c->unit, c->program, c->inputs);
    ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error();
    EXPECT_EQ(shaded_differences(*interpreting, *shaded, Bits::AnyNan), "")
        << "edge seed " << seed << ", program:\n"
        << c->source;
  }
  EXPECT_GT(translated, EDGE_SHARD * 9 / 10);
}

using ShadeVertSeedsEdgeA = ShadeVert;
using ShadeVertSeedsEdgeB = ShadeVert;
using ShadeVertSeedsEdgeC = ShadeVert;
TEST_F(ShadeVertSeedsEdgeA, TranslationsGiveWhatItGives) {
  check_edge_seeds(0);
}
TEST_F(ShadeVertSeedsEdgeB, TranslationsGiveWhatItGives) {
  check_edge_seeds(EDGE_SHARD);
}
TEST_F(ShadeVertSeedsEdgeC, TranslationsGiveWhatItGives) {
  check_edge_seeds(2 * EDGE_SHARD);
}
using ShadeVertSeedsEdgeOptimised = ShadeVert;
TEST_F(ShadeVertSeedsEdgeOptimised, TranslationsGiveWhatItGives) {
  expect_optimised_shaders();
  check_edge_seeds(3 * EDGE_SHARD);
}

// Vertices with v0 and v1 each one of the values below, every component alike.
std::vector<gpu::shader::Registers> value_pairs() {
  constexpr std::uint32_t VALUES[] = {0x00000000, 0x80000000, 0x3F800000, 0xC0200000,
                                      0x7FC00000, 0x7F800000, 0xFF800000, 0x00000001,
                                      0x80000001, 0x007FFFFF, 0x807FFFFF};
  std::vector<gpu::shader::Registers> out;
  for (const std::uint32_t a : VALUES) {
    for (const std::uint32_t b : VALUES) {
      gpu::shader::Registers r{};
      r[0].fill(std::bit_cast<float>(a));
      r[1].fill(std::bit_cast<float>(b));
      out.push_back(r);
    }
  }
  return out;
}

bool denormal(float f) {
  return std::fpclassify(f) == FP_SUBNORMAL;
}

// One instruction reading a register nothing wrote (r15; v9, zero in every vertex), or reading
// a constant another instruction wrote: a compiler that knows the value folds x + 0.0 ->
// x, x * 0.0 -> 0.0 or x + -x -> 0.0 and loses -0.0, NaN and infinities. And Max, Min and LitP,
// which a compiler may pick with a select (a denormal kept) in one shader and with a max
// instruction (a denormal flushed where the device flushes) in the other. Each program's
// translation gives what the interpreting shader gives bit for bit over every pair of values
// (but for the sign of a NaN, which the host GPU's compiler may give either way, even for one
// made of two infinities: lavapipe does so per component on some processors),
// both give what the interpreter gives but for denormals (which lavapipe flushes), and o0.x is
// as listed for the listed pair.
void check_fold_cases() {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  constexpr float NAN_ = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    const char* source;
    float v0;
    float v1;
    float o0;  // x
  };
  const Case cases[] = {
      {"add o0, v0, r15", -0.0F, 0.0F, 0.0F},
      {"add o0, r15, v0", -0.0F, 0.0F, 0.0F},
      {"mul o0, v0, r15", NAN_, 0.0F, NAN_},
      {"mul o0, v0, r15", -2.5F, 0.0F, -0.0F},
      {"mad o0, v0, v1, r15", -2.5F, 0.0F, 0.0F},
      {"mad o0, v0, r15, v1", NAN_, 1.0F, NAN_},
      {"dp3 o0, v0, r15", -0.0F, 0.0F, -0.0F},
      {"dph o0, v0, r15", NAN_, 0.0F, NAN_},
      {"add o0, v0, v9", -0.0F, 0.0F, 0.0F},
      {"mul o0, v0, v9", INF, 0.0F, 0.0F},
      {"add o0, v0, -v0", INF, 0.0F, NAN_},
      {"litp r5, v0\nmad o0, v0, v1, r5.z", 1.0F, -0.0F, 0.0F},
      {"dst r5, v0, v0\nmul o0, v1, r5.x", 0.0F, NAN_, NAN_},
      {"max o0, v0, r15", NAN_, 0.0F, 0.0F},
      {"min o0, r15, v0", NAN_, 0.0F, NAN_},
      {"litp r5, v0\nmax o0, v1, r5.z", 0.0F, -0.0F, 0.0F},
      {"dst r5, v0, v0\nmin o0, v1, r5.x", 0.0F, INF, 1.0F},
      {"litp o0, r15", 0.0F, 0.0F, 0.0F},
      // Picks between two inputs, one of them a denormal in some pairs.
      {"max o0, v0, v1", -2.5F, NAN_, NAN_},
      {"min o0, v0, v1", NAN_, 1.0F, 1.0F},
      {"litp o0, v0", -0.0F, 0.0F, 0.0F},
      {"mov r1, v0\nmax o0, r1, v1", 1.0F, -2.5F, 1.0F},
      {"add r1, v0, v1\nmin o0, r1, v0", -0.0F, 0.0F, -0.0F},
  };
  const std::vector<gpu::shader::Registers> inputs = value_pairs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    gpu::shader::ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(std::string(c.source) + "\nend\n"));
    const gpu::shader::Program program = gpu::shader::Program::decode(unit);
    const auto interpreting = run_interpreting(*runner, unit, inputs);
    ASSERT_TRUE(interpreting) << interpreting.error();
    const auto shaded = run_translated(*runner, unit, program, inputs);
    ASSERT_TRUE(shaded) << shaded.error();
    EXPECT_EQ(shaded_differences(*interpreting, *shaded, Bits::AnyNan), "");
    const auto interpreted = run_interpreted(unit, program, inputs);
    bool listed = false;
    for (std::size_t v = 0; v < inputs.size(); ++v) {
      const float v0 = inputs[v][0][0];
      const float v1 = inputs[v][1][0];
      const float o0 = (*interpreting)[v].outputs[0][0];
      if (!denormal(v0) && !denormal(v1)) {
        EXPECT_TRUE(same_float(interpreted[v][0][0], o0, Bits::AnyNan))
            << "v0 " << v0 << ", v1 " << v1 << ": " << o0 << " against " << interpreted[v][0][0];
      }
      if (same_float(v0, c.v0) && same_float(v1, c.v1)) {
        listed = true;
        EXPECT_TRUE(same_float(o0, c.o0, Bits::AnyNan)) << o0 << " against " << c.o0;
      }
    }
    EXPECT_TRUE(listed);
  }
}

TEST_F(ShadeVert, FoldCasesGiveWhatItGives) {
  check_fold_cases();
}

using ShadeVertOptimised = ShadeVert;
TEST_F(ShadeVertOptimised, FoldCasesGiveWhatItGives) {
  expect_optimised_shaders();
  check_fold_cases();
}

// Seeds from VELMOR_SHADER_DIFF_SEED (0), VELMOR_SHADER_DIFF_COUNT of them (8): what each
// translation gives, every output of the interface included, is what the interpreting shader
// gives. Each translation is compiled anew, so the default run is short.
TEST_F(ShadeVert, TranslationsGiveWhatItGives) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto first = base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0);
  const auto count = base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(8);
  std::uint64_t translated = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto c = seeded_case(static_cast<int>(seed));
    if (!translate(c->program, 0, identity_semantics())) continue;
    ++translated;
    const auto interpreting = run_interpreting(*runner, c->unit, c->inputs);
    ASSERT_TRUE(interpreting) << "seed " << seed << ": " << interpreting.error();
    const auto shaded = run_translated(*runner, c->unit, c->program, c->inputs);
    ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error();
    EXPECT_EQ(shaded_differences(*interpreting, *shaded), "") << "seed " << seed << "\n"
                                                              << c->source;
  }
  EXPECT_GT(translated, 0U);
}

// Calls nested `depth` deep, each opening a block that ends at 40; the innermost calls 30 for
// one instruction. With its block kept it returns to the instruction after it, writing o0;
// dropped, execution runs on from 31 into its end.
gpu::shader::ShaderUnit nested_calls(int depth) {
  std::string source;
  for (int n = 0; n < depth - 1; ++n) source += fmt::format("call {}, {}\n", n + 1, 40 - n - 1);
  source += fmt::format("call 30, 1\nmov o0, v0\nend\n");
  source += sa::repeated_lines("nop", static_cast<std::size_t>(30 - depth - 2));
  source += "mov o1, v1\nend\n";
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  return unit;
}

TEST_F(ShadeVert, TheSeventeenthNestedBlockIsDropped) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const std::vector<gpu::shader::Registers> inputs{gpu::shader::Registers{
      gpu::shader::Vec4{1.0F, 2.0F, 3.0F, 4.0F}, gpu::shader::Vec4{5.0F, 6.0F, 7.0F, 8.0F}}};
  struct Case {
    int depth;
    gpu::shader::Vec4 o0;
  };
  for (const Case c : {Case{16, inputs[0][0]}, Case{17, gpu::shader::Vec4{}}}) {
    SCOPED_TRACE(fmt::format("{} nested calls", c.depth));
    const gpu::shader::ShaderUnit unit = nested_calls(c.depth);
    const auto shaded = run_interpreting(*runner, unit, inputs);
    ASSERT_TRUE(shaded) << shaded.error();
    EXPECT_EQ(shaded->at(0).outputs[0], c.o0);
    EXPECT_EQ(shaded->at(0).outputs[1], inputs[0][1]);
    // The dispatcher keeps the same stack.
    const gpu::shader::Program program = gpu::shader::Program::decode(unit);
    const auto dispatched =
        run_translated(*runner, unit, program, inputs, identity_semantics(), Form::Dispatcher);
    ASSERT_TRUE(dispatched) << dispatched.error();
    EXPECT_EQ(shaded_differences(*dispatched, *shaded), "");
  }
}

// A program that loops without end is stopped and keeps what it wrote. Where it stops is not
// compared: lavapipe ends any shader loop after 65,535 passes of its own counting, which here
// comes before the 65,536 instructions the interpreter and the shader run.
TEST_F(ShadeVert, ARunawayProgramIsStopped) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(R"(
      mov o1, v0
    top:
      add r0, r0, v0
      mov o0, r0
      jmpu b0, top
      end
  )"));
  unit.bool_uniforms = 1;
  const std::vector<gpu::shader::Registers> inputs{
      gpu::shader::Registers{gpu::shader::Vec4{1.0F, 1.0F, 1.0F, 1.0F}}};
  const auto shaded = run_interpreting(*runner, unit, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  EXPECT_EQ(shaded->at(0).outputs[1], inputs[0][0]);
  EXPECT_GT(shaded->at(0).outputs[0][0], 1000.0F);
  const gpu::shader::Program program = gpu::shader::Program::decode(unit);
  // 21,845 passes of three instructions, then one add never moved out.
  EXPECT_EQ(run_interpreted(unit, program, inputs)[0][0][0], 21845.0F);
}

// Output registers placed by the semantics: absent components take their defaults, those past
// the enabled registers read zero, and the position lands on a sixteenth of a pixel.
TEST_F(ShadeVert, SemanticsPlaceTheOutputs) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
  std::array<std::uint32_t, gpu::shader::SEMANTICS> semantics;
  semantics.fill(gpu::shader::SEMANTIC_ABSENT);
  for (std::uint32_t i = 0; i < 4; ++i) semantics[i] = i;  // position from o0
  semantics[4] = 5;                                        // red from o1.y
  semantics[5] = 0xFFFFFFFE;                               // green past the registers
  const std::vector<gpu::shader::Registers> inputs{gpu::shader::Registers{
      gpu::shader::Vec4{0.1F, -0.3F, -0.5F, 1.0F}, gpu::shader::Vec4{0.25F, 0.75F, 0.0F, 0.0F}}};
  const auto shaded = run_interpreting(*runner, unit, inputs, semantics);
  ASSERT_TRUE(shaded) << shaded.error();
  const gpu::shader::Program program = gpu::shader::Program::decode(unit);
  const auto translated = run_translated(*runner, unit, program, inputs, semantics, Form::Chosen);
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(shaded_differences(*translated, *shaded), "");
  const ShadedVertex& v = shaded->at(0);
  EXPECT_EQ(v.color, (gpu::shader::Vec4{0.75F, 0.0F, 1.0F, 1.0F}));
  EXPECT_EQ(v.texcoord2, (std::array<float, 3>{0.0F, 0.0F, 1.0F}));
  // 400 x 240: x = (0.1 * 0.5 + 0.5) * 400 lands on pixel 220 and keeps 0.1; y = 0.35 * 240
  // = 84.0 too.
  EXPECT_NEAR(v.position[0], 0.1F, 1e-6F);
  EXPECT_NEAR(v.position[1], -0.3F, 1e-6F);
  EXPECT_EQ(v.position[2], 0.5F);  // -z
}

// Offsets, strides and indices come from the guest: words past the vertex bytes read zero.
TEST_F(ShadeVert, ReadsPastTheVertexBytesGiveZero) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
  Shading shading;
  shading.take_uniforms(unit);
  shading.semantics = identity_semantics();
  using testing::glsl::attribute;
  using testing::glsl::ComponentType;
  // v0: vertex 0 in the bytes, vertex 1 past them; v1 at an offset far past the end.
  shading.attributes[0] = attribute(0, 16, 0, ComponentType::Float, 4);
  shading.attributes[1] = attribute(0xFFFFFF00U, 0x1000, 0, ComponentType::Float, 4);
  shading.defaults[1] = gpu::shader::Vec4{9.0F, 9.0F, 9.0F, 9.0F};
  std::vector<std::uint8_t> bytes(16);
  const gpu::shader::Vec4 first{1.0F, 2.0F, 3.0F, 4.0F};
  std::memcpy(bytes.data(), first.data(), 16);
  const auto block = shading.bytes();
  const auto shaded =
      runner->run_with_program(shade_vert_text(), program_block(unit), block, bytes, 2);
  ASSERT_TRUE(shaded) << shaded.error();
  EXPECT_EQ(shaded->at(0).outputs[0], first);
  EXPECT_EQ(shaded->at(1).outputs[0], gpu::shader::Vec4{});
  EXPECT_EQ(shaded->at(0).outputs[1], gpu::shader::Vec4{});
  EXPECT_EQ(shaded->at(1).outputs[1], gpu::shader::Vec4{});
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
