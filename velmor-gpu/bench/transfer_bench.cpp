// Display-transfer pixels: halving a 400x480 tiled Rgba8 picture into 200x240, the
// tile-by-tile fast path against the general pixel path on the same request.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmor-gpu/src/transfer_pixels.hpp"

namespace velmor::gpu {
namespace {

// Runs one halving request through transfer_image and through transfer_pixels. Both benchmarks
// take the request from here and equal input from random_bytes, whose seed is fixed, so only the
// function called differs. Buffers are allocated before the timed loops.
DisplayTransferRequest halving() {
  DisplayTransferRequest r;
  r.input_tiled = r.output_tiled = true;
  r.scale_x = r.scale_y = 2;
  r.input_width = 400;
  r.input_height = 480;
  r.output_width = r.copy_width = 200;
  r.output_height = r.copy_height = 240;
  return r;
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  std::mt19937 rng(37);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

void fast_path(benchmark::State& state) {
  const DisplayTransferRequest r = halving();
  // Four bytes per pixel: 768,000 bytes go in and 192,000 come out. The sizes must be kept in step
  // with halving by hand.
  const auto input = random_bytes(4 * 400 * 480);
  std::vector<std::uint8_t> output(4 * 200 * 240);
  for (auto _ : state) {
    transfer_image(r, input, output, nullptr);
    benchmark::DoNotOptimize(output.data());
  }
  // Counts the 48,000 output pixels of an iteration, not the 192,000 input pixels.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 200 * 240);
}

void pixel_path(benchmark::State& state) {
  const DisplayTransferRequest r = halving();
  const auto input = random_bytes(4 * 400 * 480);
  std::vector<std::uint8_t> output(4 * 200 * 240);
  for (auto _ : state) {
    transfer_pixels(r, input, output, nullptr);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 200 * 240);
}

BENCHMARK(fast_path);
BENCHMARK(pixel_path);

}  // namespace
}  // namespace velmor::gpu
