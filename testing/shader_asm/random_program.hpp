// Seeded random shader programs and values for differential tests between shader engines.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::testing::shader_asm {

struct RandomProgramOptions {
  bool geometry = false;  // emits among the statements
  int statements = 24;    // top-level statements, roughly
  bool flow = true;       // false: no ifs, loops, calls, jumps or breaks
  bool blocks = true;     // false: no loops, calls or breaks; ifs and jumps stay
  bool exp_log = true;    // false: no ex2 or lg2, which engines outside the CPU round apart
  bool backward = true;   // false: no backward jumps, so every run ends before the budget
};

// Assembler source with arithmetic of every kind, address registers, compares, ifs on flags
// and booleans, loops with breaks, calls, forward jumps and now and then a backward one that
// can run to the budget. Always assembles.
[[nodiscard]] std::string random_program(std::mt19937_64& rng,
                                         const RandomProgramOptions& options = {});

// Mostly ordinary values, with NaN, infinities, signed zeros, denormals and small integers
// (which make useful address registers).
[[nodiscard]] float random_float(std::mt19937_64& rng);
[[nodiscard]] gpu::shader::Vec4 random_vec4(std::mt19937_64& rng);

// As random_vec4 with NaN and infinities replaced by small integers: nothing that makes a NaN
// by itself.
[[nodiscard]] gpu::shader::Vec4 random_finite_vec4(std::mt19937_64& rng);

// Float uniforms of random_finite_vec4, uploaded in 32-bit mode.
void randomize_finite_uniforms(gpu::shader::ShaderUnit& unit, std::mt19937_64& rng);

// Float uniforms uploaded in 32-bit mode, loop counts of 0-3 with small starts and steps, random
// booleans.
void randomize_uniforms(gpu::shader::ShaderUnit& unit, std::mt19937_64& rng);

}  // namespace velmor::testing::shader_asm
