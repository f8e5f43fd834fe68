// Per-fragment combiner cost with pass-through stages skipped, against evaluating every stage.
#include <benchmark/benchmark.h>

#include "velmor-gpu/src/raster/tev.hpp"

namespace {

using velmor::gpu::raster::Rgba;
using velmor::gpu::raster::TevConfig;

// Times TevConfig::combine on one fixed fragment. The registers built here describe six stages,
// two of them with settings of their own, and run uses the compiled result either as it is or with
// its pass-through marks cleared.
TevConfig two_live_stages() {
  std::array<std::uint32_t, velmor::gpu::raster::TEV_REGISTER_COUNT> regs{};
  constexpr std::array<std::uint32_t, 6> bases = {0xC0, 0xC8, 0xD0, 0xD8, 0xF0, 0xF8};
  // Gives the six stages one common word first; the writes below replace it at 0xC0 and 0xC8, so
  // they must come later.
  for (const auto base : bases) regs[base] = 0x000F000F;
  regs[0xC0] = 0x00030003;  // texture 0 times the vertex colour
  regs[0xC2] = 0x00010001;
  regs[0xC8] = 0x00E400E4;  // texture 1 plus the constant, times two
  regs[0xCA] = 0x00020002;
  regs[0xCB] = 0x40404040;
  regs[0xCC] = 0x00010001;
  return TevConfig::compile(regs);
}

void run(benchmark::State& state, bool skip) {
  TevConfig config = two_live_stages();
  // Cleared after compile, so the stage settings themselves stay equal in both cases.
  if (!skip) config.pass_through.fill(0);
  Rgba vertex = {0.25F, 0.5F, 0.75F, 1.0F};
  const std::array<Rgba, 4> textures = {Rgba{0.1F, 0.2F, 0.3F, 0.4F}, Rgba{0.9F, 0.8F, 0.7F, 0.6F},
                                        Rgba{}, Rgba{}};
  for (auto _ : state) {
    // Makes the compiler assume vertex may have changed, so it cannot compute the result once for
    // all iterations.
    benchmark::DoNotOptimize(vertex);
    Rgba out = config.combine(vertex, textures, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TevCombineSkipping(benchmark::State& state) {
  run(state, true);
}
void BM_TevCombineEveryStage(benchmark::State& state) {
  run(state, false);
}

BENCHMARK(BM_TevCombineSkipping);
BENCHMARK(BM_TevCombineEveryStage);

}  // namespace
