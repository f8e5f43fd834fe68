// The seeded programs every engine on the host GPU is run against the scalar interpreter with:
// a generated program without ex2 and lg2, random uniforms and finite vertices per seed.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::glsl {

inline constexpr std::size_t SEEDED_VERTICES = 4;
// Shorter programs than the generator's default: the host GPU's compiler takes seconds over
// the longer ones.
inline constexpr int SEEDED_STATEMENTS = 12;
// Edge values come one in 20 as a denormal: more vertices than the seeded programs have, for
// little more time, so that most programs see a few.
inline constexpr std::size_t EDGE_VERTICES = 8;

// Finite values in [-16, 16]: ex2 and lg2 are left out and inputs kept finite, since the host
// GPU's exp2 and log2 round apart from the CPU's and its algebra drops NaN operands.
inline float finite_value(std::mt19937_64& rng) {
  const auto pick = rng() % 100;
  if (pick < 8) return 0.0F;
  if (pick < 14) return -0.0F;
  if (pick < 45) return static_cast<float>(static_cast<int>(rng() % 14) - 4);
  return static_cast<float>(static_cast<double>(rng() >> 11) * 0x1.0p-53 * 32.0 - 16.0);
}

inline void upload_floats(ShaderUnit& unit, std::mt19937_64& rng,
                          float (*value)(std::mt19937_64&)) {
  unit.set_float_uniform_index(0x80000000U);
  for (std::size_t n = 0; n < FLOAT_UNIFORMS; ++n) {
    Vec4 v;
    for (float& c : v) c = value(rng);
    for (std::size_t k = 4; k-- > 0;) unit.upload_float_uniform(std::bit_cast<std::uint32_t>(v[k]));
  }
}

// One seeded program with its uniforms and vertices. The generator reads r0-r7 and v0-v7, the
// temporaries often before anything writes them.
struct SeededCase {
  std::string source;
  ShaderUnit unit;
  Program program;
  std::vector<Registers> inputs;
};

inline std::unique_ptr<SeededCase> seeded_case(int seed) {
  namespace sa = velmor::testing::shader_asm;
  auto c = std::make_unique<SeededCase>();
  std::mt19937_64 rng(0x6c617661U + static_cast<std::uint64_t>(seed));
  c->source = sa::random_program(rng, {.statements = SEEDED_STATEMENTS, .exp_log = false});
  sa::load(c->unit, sa::assemble_or_die(c->source));
  sa::randomize_uniforms(c->unit, rng);
  upload_floats(c->unit, rng, finite_value);
  c->inputs.resize(SEEDED_VERTICES);
  for (auto& vertex : c->inputs) {
    for (auto& r : vertex) {
      for (float& v : r) v = finite_value(rng);
    }
  }
  c->program = Program::decode(c->unit);
  return c;
}

// One seeded program whose temporaries r0-r7 are read before they are written, with every input
// and uniform drawn from NaN, infinities, signed zeros, denormals and ordinary values: what two
// shaders the host GPU compiles must give alike. Without backward jumps: lavapipe cuts a shader
// loop short after 65,535 passes, and the interpreting shader's later loops with it, so a run
// to the budget places its outputs apart from the translation's.
inline std::unique_ptr<SeededCase> edge_case(int seed) {
  namespace sa = velmor::testing::shader_asm;
  auto c = std::make_unique<SeededCase>();
  std::mt19937_64 rng(0x65646765U + static_cast<std::uint64_t>(seed));
  c->source = sa::random_program(rng, {.statements = SEEDED_STATEMENTS, .backward = false});
  sa::load(c->unit, sa::assemble_or_die(c->source));
  sa::randomize_uniforms(c->unit, rng);
  c->inputs.resize(EDGE_VERTICES);
  for (auto& vertex : c->inputs) {
    for (auto& r : vertex) r = sa::random_vec4(rng);
  }
  c->program = Program::decode(c->unit);
  return c;
}

}  // namespace velmor::gpu::shader::glsl
