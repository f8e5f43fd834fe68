// Seeded programs and the transform program translated and run on lavapipe: every output
// component bit for bit the scalar interpreter's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/shader_asm/transform_program.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/testing/shader/glsl/seeded_programs_test_support.hpp"
#include "velmor-vulkan/testing/renderer/shade_vert_test_support.hpp"
#include "velmor-vulkan/testing/renderer/translated_run_test_support.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using TranslatedTransform = velmor::testing::vulkan::VulkanTest;
using TranslatedForms = velmor::testing::vulkan::VulkanTest;

constexpr int SEEDS = 300;
constexpr int SHARD = 50;
// Whether the program gets structured code: flow that nests.
bool structures(const gpu::shader::Program& program) {
  auto t = gpu::shader::glsl::Translator::create(program, 0);
  std::string body;
  return t && t->flows() && t->structured(body).has_value();
}

// Seeds [first, first + SHARD): each shard is a test of its own, so CTest runs them side by side.
// Flow that nests runs as structured code, the rest on the dispatcher.
void check_seeds(int first) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  int refused = 0;
  int structured = 0;
  for (int seed = first; seed < first + SHARD; ++seed) {
    const auto c = seeded_case(seed);
    ASSERT_EQ(c->source.find("ex2"), std::string::npos);
    ASSERT_EQ(c->source.find("lg2"), std::string::npos);
    // A jump past the end runs through the zero words after the program: too long to
    // translate, such a program stays with the interpreting shader.
    if (!translate(c->program, 0, identity_semantics())) {
      ++refused;
      continue;
    }
    if (structures(c->program)) ++structured;
    const auto shaded = run_translated(*runner, c->unit, c->program, c->inputs);
    ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error() << "\n" << c->source;
    const std::string differences =
        output_differences(run_interpreted(c->unit, c->program, c->inputs), *shaded);
    EXPECT_EQ(differences, "") << "seed " << seed << ", program:\n" << c->source;
  }
  fmt::print("seeds {} to {}: {} structured, {} refused\n", first, first + SHARD - 1, structured,
             refused);
  EXPECT_LE(refused, SHARD / 10);
}

using TranslatedSeedsA = velmor::testing::vulkan::VulkanTest;
using TranslatedSeedsB = velmor::testing::vulkan::VulkanTest;
using TranslatedSeedsC = velmor::testing::vulkan::VulkanTest;
using TranslatedSeedsD = velmor::testing::vulkan::VulkanTest;
using TranslatedSeedsE = velmor::testing::vulkan::VulkanTest;
using TranslatedSeedsF = velmor::testing::vulkan::VulkanTest;
TEST_F(TranslatedSeedsA, MatchTheInterpreter) {
  check_seeds(0 * SHARD);
}
TEST_F(TranslatedSeedsB, MatchTheInterpreter) {
  check_seeds(1 * SHARD);
}
TEST_F(TranslatedSeedsC, MatchTheInterpreter) {
  check_seeds(2 * SHARD);
}
TEST_F(TranslatedSeedsD, MatchTheInterpreter) {
  check_seeds(3 * SHARD);
}
TEST_F(TranslatedSeedsE, MatchTheInterpreter) {
  check_seeds(4 * SHARD);
}
TEST_F(TranslatedSeedsF, MatchTheInterpreter) {
  check_seeds(5 * SHARD);
}
static_assert(6 * SHARD == SEEDS);

// Seeds from VELMOR_SHADER_DIFF_SEED (0), VELMOR_SHADER_DIFF_COUNT of them (8): each one whose
// flow nests runs as structured code and on the dispatcher, both bit for bit the interpreter.
TEST_F(TranslatedForms, SeededStructuredCodeMatchesTheDispatcher) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  const auto first = base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0);
  const auto count = base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(8);
  std::uint64_t structured = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto c = seeded_case(static_cast<int>(seed));
    if (!structures(c->program)) continue;
    ++structured;
    const auto interpreted = run_interpreted(c->unit, c->program, c->inputs);
    for (const Form form : {Form::Structured, Form::Dispatcher}) {
      const auto shaded =
          run_translated(*runner, c->unit, c->program, c->inputs, identity_semantics(), form);
      ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error() << "\n" << c->source;
      EXPECT_EQ(output_differences(interpreted, *shaded), "")
          << (form == Form::Structured ? "structured" : "dispatcher") << ", seed " << seed
          << " (VELMOR_SHADER_DIFF_SEED=" << seed << " VELMOR_SHADER_DIFF_COUNT=1)\n"
          << c->source;
    }
  }
  fmt::print("{} of {} seeds structured\n", structured, count);
  if (count >= 8) {
    EXPECT_GT(structured, 0U);
  }
}

// Edge seeds [first, first + count): each one whose flow nests runs as structured code and on
// the dispatcher, both giving what the interpreting shader gives with registers read before they
// are written and NaN, infinities, signed zeros and denormals in its inputs and uniforms.
void check_edge_forms(std::uint64_t first, std::uint64_t count) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  std::uint64_t structured = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto c = edge_case(static_cast<int>(seed));
    if (!structures(c->program)) continue;
    ++structured;
    const auto interpreting = run_interpreting(*runner, c->unit, c->inputs);
    ASSERT_TRUE(interpreting) << "seed " << seed << ": " << interpreting.error();
    for (const Form form : {Form::Structured, Form::Dispatcher}) {
      const auto shaded =
          run_translated(*runner, c->unit, c->program, c->inputs, identity_semantics(), form);
      ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error() << "\n" << c->source;
      EXPECT_EQ(shaded_differences(*interpreting, *shaded, Bits::AnyNan), "")
          << (form == Form::Structured ? "structured" : "dispatcher") << ", edge seed " << seed
          << " (VELMOR_SHADER_DIFF_SEED=" << seed << " VELMOR_SHADER_DIFF_COUNT=1)\n"
          << c->source;
    }
  }
  fmt::print("{} of {} edge seeds structured\n", structured, count);
  if (count >= 24) {
    EXPECT_GT(structured, 0U);
  }
}

// Edge seeds from VELMOR_SHADER_DIFF_SEED (0), VELMOR_SHADER_DIFF_COUNT of them (24).
TEST_F(TranslatedForms, EdgeSeedsGiveWhatTheInterpretingShaderGives) {
  check_edge_forms(base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0),
                   base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(24));
}

// The next 24 edge seeds with the shaders compiled as the program has them compiled.
using TranslatedFormsOptimised = velmor::testing::vulkan::VulkanTest;
TEST_F(TranslatedFormsOptimised, EdgeSeedsGiveWhatTheInterpretingShaderGives) {
  expect_optimised_shaders();
  check_edge_forms(24, 24);
}

float unit_value(std::mt19937_64& rng) {
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 2.0 - 1.0);
}

TEST_F(TranslatedTransform, MatchesTheInterpreterOnManyVertices) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  std::mt19937_64 rng(7);
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(sa::TRANSFORM_PROGRAM));
  upload_floats(unit, rng, unit_value);
  unit.set_float_uniform_index(0x80000000U | 9U);
  for (const float c : {1.0F, 0.0F, 0.0F, 0.0F}) {
    unit.upload_float_uniform(std::bit_cast<std::uint32_t>(c));
  }
  ASSERT_EQ(unit.float_uniforms[9], (gpu::shader::Vec4{0.0F, 0.0F, 0.0F, 1.0F}));
  std::vector<gpu::shader::Registers> inputs(1024);
  for (auto& vertex : inputs) {
    for (std::size_t r = 0; r < 4; ++r) {
      vertex[r] = {unit_value(rng), unit_value(rng), unit_value(rng), 1.0F};
    }
  }
  const gpu::shader::Program program = gpu::shader::Program::decode(unit);
  const auto shaded = run_translated(*runner, unit, program, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  EXPECT_EQ(output_differences(run_interpreted(unit, program, inputs), *shaded), "");
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
