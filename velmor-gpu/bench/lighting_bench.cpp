// The per-draw lighting set-up: served by the one-entry cache, against decoding every draw.
#include <benchmark/benchmark.h>

#include "velmor-gpu/src/raster/lighting.hpp"

namespace {

using velmor::gpu::raster::compile_lighting_cached;
using velmor::gpu::raster::LightingCache;
using velmor::gpu::raster::LightingConfig;

// Times the lighting set-up from a register array, once through compile_lighting_cached and once
// through LightingConfig::compile. Both benchmarks get equal registers from four_lights before
// timing starts. The cache outlives the iterations and the registers stay unchanged, so only the
// first timed call meets an empty cache.
std::array<std::uint32_t, 768> four_lights() {
  std::array<std::uint32_t, 768> regs{};
  regs[0x8F] = 1;
  regs[0x1C2] = 3;
  regs[0x1C3] = 4u << 4 | 1u << 2;
  regs[0x1C4] = 0x0F000000;  // no distance attenuation
  regs[0x1D1] = 0x01234120;
  regs[0x1D2] = 0x00100010;
  regs[0x1D9] = 0x3210;
  // Each light's block starts 16 registers after the last: light 2 writes 0x160 to 0x166 and
  // 0x169.
  for (std::uint32_t l = 0; l < 4; ++l) {
    for (std::uint32_t k = 0; k < 4; ++k) regs[0x140 + 16 * l + k] = 0x0FF3FCFF >> l;
    regs[0x140 + 16 * l + 4] = 0x3C00BC00;
    regs[0x140 + 16 * l + 5] = 0x3800;
    regs[0x140 + 16 * l + 6] = 0x07FF0000;
    regs[0x140 + 16 * l + 9] = l & 3;
  }
  return regs;
}

void BM_LightingCachedUnchanged(benchmark::State& state) {
  const auto regs = four_lights();
  LightingCache cache;
  for (auto _ : state) {
    auto config = compile_lighting_cached(cache, regs);
    benchmark::DoNotOptimize(config);
  }
}

void BM_LightingCompile(benchmark::State& state) {
  const auto regs = four_lights();
  for (auto _ : state) {
    auto config = LightingConfig::compile(regs);
    benchmark::DoNotOptimize(config);
  }
}

BENCHMARK(BM_LightingCachedUnchanged);
BENCHMARK(BM_LightingCompile);

}  // namespace
