/*
 * Picks the output register that feeds each vertex attribute and folds a layout into a 64-bit hash
 * for keys.
 */
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"

#include <span>

#include "velmor-base/src/fnv.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

std::uint64_t fold(std::uint64_t hash, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return base::fnv1a64(std::span<const std::uint8_t>(bytes), hash);
}

}  // namespace

std::optional<std::uint32_t> GeometryLayout::enabled(std::uint32_t n) const {
  // An empty mask stands for all 16 registers. With mask 0b1010, n = 0 gives register 1, n = 1
  // gives 3 and n = 2 gives none.
  const std::uint32_t mask = (vertex_mask & 0xFFFFU) == 0 ? 0xFFFFU : vertex_mask & 0xFFFFU;
  for (std::uint32_t r = 0; r < 16; ++r) {
    if ((mask & (1U << r)) == 0) continue;
    if (n == 0) return r;
    --n;
  }
  return std::nullopt;
}

std::uint64_t GeometryLayout::hash() const {
  std::uint64_t h = base::FNV_OFFSET_BASIS;
  h = fold(h, per_vertex);
  h = fold(h, per_invocation);
  h = fold(h, vertex_mask);
  h = fold(h, input_map);
  // The flag marks whether the two values of the pair follow in the hash.
  h = fold(h, fixed ? 1 : 0);
  if (fixed) {
    h = fold(h, (*fixed)[0]);
    h = fold(h, (*fixed)[1]);
  }
  return fold(h, slots);
}

}  // namespace velmor::gpu::shader::glsl
