// 10,000 transformed vertices through raster::shade_vertices: inline against split over four
// shader workers (the caller shades a chunk too).
#include <benchmark/benchmark.h>

#include <limits>
#include <random>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/thread_pool.hpp"

namespace {

namespace sa = velmor::testing::shader_asm;
using namespace velmor::gpu;

// Position by a 4x4 matrix, the normal by a 3x3 one and normalised, one diffuse light, a
// texture coordinate by a 2x4 matrix.
constexpr const char* TRANSFORM = R"(
    dp4 o0.x, c0, v0
    dp4 o0.y, c1, v0
    dp4 o0.z, c2, v0
    dp4 o0.w, c3, v0
    dp3 r0.x, c4, v1
    dp3 r0.y, c5, v1
    dp3 r0.z, c6, v1
    dp3 r1, r0, r0
    rsq r1, r1
    mul r0.xyz, r0, r1
    dp3 r2, c7, r0
    max r2, c9, r2
    mad o1, r2, c8, v3
    dp4 o2.x, c10, v2
    dp4 o2.y, c11, v2
    mov o2.zw, c9
    end
)";

constexpr std::size_t VERTICES = 10'000;

struct Draw {
  Draw() : regs(0x300) {
    sa::load(unit, sa::assemble_or_die(TRANSFORM));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0F, 1.0F);
    for (auto& v : unit.float_uniforms) v = {d(rng), d(rng), d(rng), d(rng)};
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
  static const Draw draw;
  for (auto _ : state) {
    auto shaded =
        raster::shade_vertices(draw.regs, draw.unit, draw.unit, draw.inputs, std::nullopt, options);
    benchmark::DoNotOptimize(shaded.vertices.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VERTICES));
}

void BM_ShadeInline(benchmark::State& state) {
  shade(state, {.parallel_below = std::numeric_limits<std::size_t>::max()});
}
BENCHMARK(BM_ShadeInline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ShadeFourWorkers(benchmark::State& state) {
  static ThreadPool pool({.threads = 4, .name = shader_worker_thread_name});
  shade(state, {.shader_pool = &pool, .parallel_below = 32});
}
BENCHMARK(BM_ShadeFourWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
