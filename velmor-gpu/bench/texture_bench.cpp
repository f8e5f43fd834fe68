// Texels per second: the tile path (decode_texture on a whole texture) against texel_at for
// every texel, on 256x256 textures.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu {
namespace {

// Decodes the same random 256x256 texture in two ways, for a 32-bit and a 4-bit format. tile_path
// makes one decode_texture call per iteration, while texel_path calls texel_at 65,536 times and
// stores into a buffer allocated before timing.
constexpr std::uint32_t SIDE = 256;

std::vector<std::uint8_t> texture(TextureFormat format) {
  // Multiplies before dividing, so formats under one byte per texel work: 4 bits give 4 * 256 *
  // 256 / 8 = 32,768 bytes.
  std::vector<std::uint8_t> data(std::size_t{bits_per_texel(format)} * SIDE * SIDE / 8);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

void tile_path(benchmark::State& state, TextureFormat format) {
  const auto data = texture(format);
  for (auto _ : state) {
    auto texels = decode_texture(data, format, SIDE, SIDE);
    benchmark::DoNotOptimize(texels->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}

void texel_path(benchmark::State& state, TextureFormat format) {
  const auto data = texture(format);
  std::vector<std::uint32_t> out(SIDE * SIDE);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (std::uint32_t x = 0; x < SIDE; ++x)
        out[y * SIDE + x] = texel_at(data, format, SIDE, x, y);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * SIDE * SIDE);
}

// The captured format becomes the second argument, and the name before it tells the cases apart in
// the report.
BENCHMARK_CAPTURE(tile_path, Rgba8, TextureFormat::Rgba8);
BENCHMARK_CAPTURE(texel_path, Rgba8, TextureFormat::Rgba8);
BENCHMARK_CAPTURE(tile_path, Etc1, TextureFormat::Etc1);
BENCHMARK_CAPTURE(texel_path, Etc1, TextureFormat::Etc1);

}  // namespace
}  // namespace velmor::gpu
