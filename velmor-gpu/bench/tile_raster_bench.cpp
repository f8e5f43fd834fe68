// Fragments per second of 200 overlapping triangles on a 240 x 400 buffer, in bands on a pool
// of four threads against a pool of one.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/colour_stage.hpp"
#include "velmor-gpu/src/raster/tile_raster.hpp"

namespace {

using namespace velmor::gpu;
using namespace velmor::gpu::raster;

// Draws one fixed list of random triangles into a colour buffer again and again, with the pool
// size taken from the benchmark argument. The triangles, setup and pool are made before timing,
// and the written pixels are summed over the iterations into a rate.
constexpr std::uint32_t W = 240, H = 400;

std::vector<ScreenTriangle> overlapping_triangles() {
  std::mt19937 rng(200);
  std::uniform_real_distribution<float> x(0.0F, W), y(0.0F, H), unit(0.0F, 1.0F);
  std::vector<ScreenTriangle> out(200);
  for (auto& t : out) {
    for (Screen& s : t.corners) {
      // Snaps to sixteenths of a pixel: 10.53 * 16 = 168.48 rounds to 168, which gives 10.5.
      s.x = std::round(x(rng) * 16.0F) / 16.0F;
      s.y = std::round(y(rng) * 16.0F) / 16.0F;
      s.z = -unit(rng);
      // Lies between 0.5 and 1.5, so it is never zero.
      s.inv_w = 0.5F + unit(rng);
      s.color = {unit(rng), unit(rng), unit(rng), 1.0F};
    }
  }
  return out;
}

void run(benchmark::State& state) {
  ThreadPool pool(
      {.threads = static_cast<std::size_t>(state.range(0)), .name = default_thread_name});
  const auto triangles = overlapping_triangles();
  RasterSetup setup;
  setup.clip_x1 = W;
  setup.clip_y1 = H;
  setup.width = W;
  setup.height = H;
  setup.depth_map = DepthMap{.scale = 1.0F, .offset = 0.0F, .w_buffer = false};
  std::vector<std::uint8_t> bytes(std::size_t{W} * H * 4);
  TileRows rows{.bytes = bytes, .bytes_per_pixel = 4, .offset = 0};
  std::uint64_t fragments = 0;
  for (auto _ : state) {
    // Counts start from zero in each iteration, while the buffer keeps the pixels of the one
    // before.
    FragmentCounters counters;
    rasterize_triangles(&rows, nullptr, triangles, 0, H, setup, WriteColour{ColorFormat::Rgba8},
                        counters, pool);
    fragments += counters.pixels_written;
    benchmark::DoNotOptimize(bytes.data());
  }
  // kIsRate divides the total by the elapsed time, which UseRealTime makes wall time.
  state.counters["fragments/s"] =
      benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate);
}

BENCHMARK(run)
    ->Name("BM_TileRaster/pool_threads")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
