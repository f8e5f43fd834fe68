// Shaded vertex lists shared read-only between the caches and the draws that use them, and the
// randomly seeded hasher of the caches' maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::raster {

// Never changed once shared.
using SharedVertices = std::shared_ptr<const std::vector<shader::OutputVertex>>;

// A fresh random seed for each hasher, so the maps' layouts cannot be steered by the keys.
[[nodiscard]] std::uint64_t fresh_hash_seed();

struct SeededHash {
  std::uint64_t seed = fresh_hash_seed();

  // The splitmix64 finaliser over the seeded key.
  std::size_t operator()(std::uint64_t key) const noexcept {
    std::uint64_t z = key ^ seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

}  // namespace velmor::gpu::raster
