// Texture content hash.
#include "velmor-gpu/src/raster/content_hash.hpp"

#include <array>
#include <bit>

namespace velmor::gpu::raster {
namespace {

constexpr std::uint64_t K = 0x517CC1B727220A95;

// Arithmetic wraps modulo 2^64. K is odd, so for a given h two different words always give
// different results.
std::uint64_t step(std::uint64_t h, std::uint64_t w) {
  return (std::rotl(h, 5) ^ w) * K;
}

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  return w;
}

}  // namespace

std::uint64_t fx_hash_words(std::span<const std::uint8_t> bytes) {
  // The length seeds the first lane.
  std::array<std::uint64_t, 4> lanes = {bytes.size(), 1, 2, 3};
  const std::size_t blocks = bytes.size() / 32;
  const std::uint8_t* p = bytes.data();
  for (std::size_t b = 0; b < blocks; ++b, p += 32) {
    for (std::size_t i = 0; i < 4; ++i) lanes[i] = step(lanes[i], load_le64(p + 8 * i));
  }
  std::uint64_t h = lanes[0] * K;
  for (std::size_t i = 1; i < 4; ++i) h = step(h, lanes[i]);
  // For 70 bytes, two blocks cover 64 and the last 6 take one step each.
  for (std::size_t i = blocks * 32; i < bytes.size(); ++i) h = step(h, bytes[i]);
  return h;
}

}  // namespace velmor::gpu::raster
