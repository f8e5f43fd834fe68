// A draw's texture lookup of unchanged bytes, against decoding the texture again.
#include <benchmark/benchmark.h>

#include <vector>

#include "velmor-gpu/src/raster/decoded_textures.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace {

using velmor::gpu::raster::DecodedTextureKey;
using velmor::gpu::raster::DecodedTextures;

// Compares a lookup in a filled DecodedTextures cache with a full decode_texture call. Both
// benchmarks take their input from etc1_bytes, which yields the same bytes on each call.
constexpr std::uint32_t ETC1 = 12;

std::vector<std::uint8_t> etc1_bytes() {
  // ETC1 stores 4 bits per texel, so 256 * 256 / 2 = 32,768 bytes.
  std::vector<std::uint8_t> bytes(256 * 256 / 2);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

void BM_DecodedTexturesUnchanged(benchmark::State& state) {
  const auto bytes = etc1_bytes();
  const auto key = DecodedTextureKey::make(ETC1, 0x18000000, false, false, 256, 256, 0);
  // Filled by one lookup before the loop, which keeps the first decode out of the timing.
  DecodedTextures cache;
  (void)cache.get(key, bytes);
  for (auto _ : state) {
    auto texture = cache.get(key, bytes);
    benchmark::DoNotOptimize(texture);
  }
}

void BM_DecodeTextureAgain(benchmark::State& state) {
  const auto bytes = etc1_bytes();
  for (auto _ : state) {
    auto texels = velmor::gpu::decode_texture(bytes, velmor::gpu::TextureFormat::Etc1, 256, 256);
    benchmark::DoNotOptimize(texels);
  }
}

BENCHMARK(BM_DecodedTexturesUnchanged);
BENCHMARK(BM_DecodeTextureAgain);

}  // namespace
