// Seeded random programs shaded by the batch and the scalar interpreter: lane by lane equal.
// VELMOR_SHADER_DIFF_SEED and VELMOR_SHADER_DIFF_COUNT choose the seed and the number of
// programs; a failure names the seed and the program to run it again alone.
#include <gtest/gtest.h>

#include <random>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"

namespace velmor::gpu::shader::batch {
namespace {

namespace sa = velmor::testing::shader_asm;

struct DiffSettings {
  std::uint64_t seed;
  std::uint64_t count;
};

// The fixed default seed makes an ordinary run repeatable; each environment variable replaces its
// own value independently.
DiffSettings run_settings(std::uint64_t default_count) {
  return DiffSettings{base::env_unsigned("VELMOR_SHADER_DIFF_SEED").value_or(0x5EED5EED),
                      base::env_unsigned("VELMOR_SHADER_DIFF_COUNT").value_or(default_count)};
}

// Program and uniforms are drawn from the same generator, and the callers draw the inputs after
// them. Changing the order or number of draws changes what a reported seed reproduces. `prepare`
// runs once both are in place, before callers read `unit.decoded`.
ShaderUnit random_unit(std::mt19937_64& rng, const sa::RandomProgramOptions& options,
                       std::string& source) {
  source = sa::random_program(rng, options);
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  sa::randomize_uniforms(unit, rng);
  unit.prepare();
  return unit;
}

std::vector<Registers> random_inputs(std::mt19937_64& rng) {
  // One to 20 vertices, so the counts fall below, at and above the eight lanes of a batch.
  std::vector<Registers> in(1 + rng() % 20);
  for (auto& v : in) {
    for (auto& r : v) r = sa::random_vec4(rng);
  }
  // Repeated vertices, as real draws have them.
  if (in.size() > 2 && rng() % 2 == 0) in[1] = in[0];
  return in;
}

TEST(BatchDifferential, VertexProgramsEqualScalar) {
  const DiffSettings settings = run_settings(200);
  test::Scratch scratch;
  for (std::uint64_t n = 0; n < settings.count; ++n) {
    // Each program gets its own generator, so program 37 of a run is reproduced as program 0 with
    // the seed raised by 37.
    std::mt19937_64 rng(settings.seed + n);
    std::string source;
    const ShaderUnit unit = random_unit(rng, {}, source);
    const auto in = random_inputs(rng);
    const auto batch = test::shade_batch(unit, in, scratch);
    const auto scalar = test::shade_scalar(unit, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Compares only registers in the program's output mask, since the others aren't results of
      // the program.
      const std::string diff = test::first_difference(unit.decoded->outputs, batch[i], scalar[i]);
      ASSERT_EQ(diff, "") << "seed " << settings.seed + n
                          << " (VELMOR_SHADER_DIFF_SEED=" << settings.seed + n
                          << " VELMOR_SHADER_DIFF_COUNT=1), vertex " << i << "\n"
                          << source;
    }
  }
}

TEST(BatchDifferential, GeometryProgramsEqualScalar) {
  const DiffSettings settings = run_settings(150);
  // Reused across all programs on purpose of the check: state that `start_chunk` failed to reset
  // would show up as a difference in a later program.
  Batch batch;
  std::vector<Block> blocks;
  std::vector<Fork> forks;
  for (std::uint64_t n = 0; n < settings.count; ++n) {
    std::mt19937_64 rng(settings.seed + n);
    std::string source;
    const ShaderUnit unit = random_unit(rng, {.geometry = true}, source);
    auto in = random_inputs(rng);
    // `run_geometry` takes a single chunk, so inputs beyond eight are cut off rather than split.
    if (in.size() > LANES) in.resize(LANES);
    // Fresh for each program, because `run_geometry` appends triangles without clearing earlier
    // ones.
    auto emitters = std::make_unique<Emitters>();
    run_geometry(unit, Uniforms(unit), *unit.decoded, in, batch, *emitters, blocks, forks);
    // Stops at the real inputs; the spare lanes repeat the last one and have no scalar
    // counterpart.
    for (std::size_t i = 0; i < in.size(); ++i) {
      ShaderState state;
      state.input = in[i];
      Emitter alone;
      execute(unit, *unit.decoded, state, &alone);
      const auto& lane = emitters->triangles[i];
      // Comparing the counts first keeps `alone.triangles[t]` in range below, as a failed ASSERT
      // leaves the test.
      ASSERT_EQ(lane.size(), alone.triangles.size())
          << "seed " << settings.seed + n << ", primitive " << i << "\n"
          << source;
      for (std::size_t t = 0; t < lane.size(); ++t) {
        for (std::size_t v = 0; v < 3; ++v) {
          ASSERT_EQ(test::first_difference(unit.decoded->outputs, lane[t].vertices[v],
                                           alone.triangles[t].vertices[v]),
                    "")
              << "seed " << settings.seed + n << ", primitive " << i << ", triangle " << t << "\n"
              << source;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::gpu::shader::batch
