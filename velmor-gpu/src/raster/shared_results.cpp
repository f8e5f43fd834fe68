/*
 * Lists age out a whole map at a time, and a hit in the older map does not move its list forward.
 */
#include "velmor-gpu/src/raster/shared_results.hpp"

#include <utility>

namespace velmor::gpu::raster {

SharedVertices SharedResults::get(std::uint64_t fingerprint) const {
  if (const auto at = current_.find(fingerprint); at != current_.end()) return at->second;
  if (const auto at = previous_.find(fingerprint); at != previous_.end()) return at->second;
  return nullptr;
}

void SharedResults::insert(std::uint64_t fingerprint, SharedVertices vertices) {
  // Tested before the key is looked up, so replacing a list in a full generation starts a new one
  // too.
  if (current_.size() >= GENERATION_SIZE) {
    previous_ = std::exchange(current_, Map(0, SeededHash{}));
  }
  current_.insert_or_assign(fingerprint, std::move(vertices));
}

}  // namespace velmor::gpu::raster
