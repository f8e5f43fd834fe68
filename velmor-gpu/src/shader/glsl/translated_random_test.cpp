// Seeded programs and the transform program translated and run on lavapipe: every output
// component bit for bit the scalar interpreter's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/shader_asm/transform_program.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/shader/glsl/translated_run_test_support.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

namespace sa = velmor::testing::shader_asm;
using TranslatedTransform = velmor::testing::vulkan::VulkanTest;

constexpr int SEEDS = 300;
constexpr int SHARD = 50;
constexpr std::size_t VERTICES = 4;
// Shorter programs than the generator's default: the host GPU's compiler takes seconds over
// the longer ones.
constexpr int STATEMENTS = 12;

// Finite values in [-16, 16]: ex2 and lg2 are left out and inputs kept finite, since the host
// GPU's exp2 and log2 round apart from the CPU's and its algebra drops NaN operands.
float finite_value(std::mt19937_64& rng) {
  const auto pick = rng() % 100;
  if (pick < 8) return 0.0F;
  if (pick < 14) return -0.0F;
  if (pick < 45) return static_cast<float>(static_cast<int>(rng() % 14) - 4);
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 32.0 - 16.0);
}

void upload_floats(ShaderUnit& unit, std::mt19937_64& rng, float (*value)(std::mt19937_64&)) {
  unit.set_float_uniform_index(0x80000000U);
  for (std::size_t n = 0; n < FLOAT_UNIFORMS; ++n) {
    Vec4 v;
    for (float& c : v) c = value(rng);
    for (std::size_t k = 4; k-- > 0;) unit.upload_float_uniform(std::bit_cast<std::uint32_t>(v[k]));
  }
}

// The generator reads r0-r7 and v0-v7. Each program first loads r0-r7 from v8-v15: the host
// GPU's compiler folds a temporary's reset value, a constant, into x + 0.0 -> x and x * 0.0 ->
// 0.0, dropping the sign of a zero (as it folds (x + a) - a -> x), which the interpreter keeps.
std::string loaded_temporaries(const std::string& program) {
  std::string out;
  for (int r = 0; r < 8; ++r) out += fmt::format("mov r{}, v{}\n", r, r + 8);
  return out + program;
}

// Seeds [first, first + SHARD): each shard is a test of its own, so CTest runs them side by side.
void check_seeds(int first) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  int refused = 0;
  for (int seed = first; seed < first + SHARD; ++seed) {
    std::mt19937_64 rng(0x6c617661U + static_cast<std::uint64_t>(seed));
    const std::string source =
        loaded_temporaries(sa::random_program(rng, {.statements = STATEMENTS, .exp_log = false}));
    ASSERT_EQ(source.find("ex2"), std::string::npos);
    ASSERT_EQ(source.find("lg2"), std::string::npos);
    ShaderUnit unit;
    sa::load(unit, sa::assemble_or_die(source));
    sa::randomize_uniforms(unit, rng);
    upload_floats(unit, rng, finite_value);
    std::vector<Registers> inputs(VERTICES);
    for (auto& vertex : inputs) {
      for (auto& r : vertex) {
        for (float& c : r) c = finite_value(rng);
      }
    }
    const Program program = Program::decode(unit);
    // A jump past the end runs through the zero words after the program: too long to
    // translate, such a program stays with the interpreting shader.
    if (!translate(program, 0, identity_semantics())) {
      ++refused;
      continue;
    }
    const auto shaded = run_translated(*runner, unit, program, inputs);
    ASSERT_TRUE(shaded) << "seed " << seed << ": " << shaded.error() << "\n" << source;
    const std::string differences =
        output_differences(run_interpreted(unit, program, inputs), *shaded);
    EXPECT_EQ(differences, "") << "seed " << seed << ", program:\n" << source;
  }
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

float unit_value(std::mt19937_64& rng) {
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 2.0 - 1.0);
}

TEST_F(TranslatedTransform, MatchesTheInterpreterOnManyVertices) {
  auto runner = VertexRunner::create();
  ASSERT_TRUE(runner) << runner.error();
  std::mt19937_64 rng(7);
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(sa::TRANSFORM_PROGRAM));
  upload_floats(unit, rng, unit_value);
  unit.set_float_uniform_index(0x80000000U | 9U);
  for (const float c : {1.0F, 0.0F, 0.0F, 0.0F}) {
    unit.upload_float_uniform(std::bit_cast<std::uint32_t>(c));
  }
  ASSERT_EQ(unit.float_uniforms[9], (Vec4{0.0F, 0.0F, 0.0F, 1.0F}));
  std::vector<Registers> inputs(1024);
  for (auto& vertex : inputs) {
    for (std::size_t r = 0; r < 4; ++r) {
      vertex[r] = {unit_value(rng), unit_value(rng), unit_value(rng), 1.0F};
    }
  }
  const Program program = Program::decode(unit);
  const auto shaded = run_translated(*runner, unit, program, inputs);
  ASSERT_TRUE(shaded) << shaded.error();
  EXPECT_EQ(output_differences(run_interpreted(unit, program, inputs), *shaded), "");
}

}  // namespace
}  // namespace velmor::gpu::shader::glsl
