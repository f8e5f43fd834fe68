/*
 * Joins two draws from the system's random device into one 64-bit hash seed.
 */
#include "velmor-gpu/src/raster/shared_vertices.hpp"

#include <random>

namespace velmor::gpu::raster {

std::uint64_t fresh_hash_seed() {
  std::random_device device;
  return std::uint64_t{device()} << 32 | device();
}

}  // namespace velmor::gpu::raster
