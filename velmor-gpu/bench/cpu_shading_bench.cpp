// 10,000 transformed vertices through raster::shade_vertices: inline against split over four
// shader workers (the caller shades a chunk too).
#include <benchmark/benchmark.h>

#include <limits>
#include <random>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "testing/shader_asm/transform_program.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace {

namespace sa = velmor::testing::shader_asm;
using namespace velmor::gpu;

// Times one shade_vertices call per iteration and changes only the ShadingOptions between the two
// benchmarks. Both go through shade, whose Draw is built once and then shared, so they read the
// same uniforms, inputs and registers. Real time is reported because pool threads do part of the
// work in the second case.
constexpr std::string_view TRANSFORM = sa::TRANSFORM_PROGRAM;

constexpr std::size_t VERTICES = 10'000;

struct Draw {
  Draw() : regs(0x300) {
    sa::load(unit, sa::assemble_or_die(TRANSFORM));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0F, 1.0F);
    for (auto& v : unit.float_uniforms) v = {d(rng), d(rng), d(rng), d(rng)};
    // Has to follow the random fill, which would overwrite it.
    unit.float_uniforms[9] = {0, 0, 0, 1};
    unit.prepare();
    inputs.resize(VERTICES);
    for (auto& in : inputs) {
      for (std::size_t r = 0; r < 4; ++r) in[r] = {d(rng), d(rng), d(rng), 1.0F};
    }
    regs[0x2BD] = 0x7;
  }
  shader::ShaderUnit unit;
  std::vector<shader::Registers> inputs;
  std::vector<std::uint32_t> regs;
};

void shade(benchmark::State& state, const raster::ShadingOptions& options) {
  // Static, so assembling the program and filling 10,000 inputs happens on the first call only,
  // outside the timed loop.
  static const Draw draw;
  for (auto _ : state) {
    auto shaded =
        raster::shade_vertices(draw.regs, draw.unit, draw.unit, draw.inputs, std::nullopt, options);
    benchmark::DoNotOptimize(shaded.vertices.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}

void BM_ShadeInline(benchmark::State& state) {
  // 10,000 is below the largest size_t, and no pool is given.
  shade(state, {.parallel_below = std::numeric_limits<std::size_t>::max()});
}
BENCHMARK(BM_ShadeInline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ShadeFourWorkers(benchmark::State& state) {
  // Static, so the library's repeated calls of this function reuse the same threads.
  static ThreadPool pool({.threads = 4, .name = shader_worker_thread_name});
  shade(state, {.shader_pool = &pool, .parallel_below = 32});
}
BENCHMARK(BM_ShadeFourWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
