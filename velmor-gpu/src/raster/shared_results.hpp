// Shaded vertex lists of recent draws by their draw-state fingerprint, in two generations: a
// draw seen before with the same state takes its old list instead of shading again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "velmor-gpu/src/raster/shared_vertices.hpp"

namespace velmor::gpu::raster {

class SharedResults {
 public:
  // An insert into a current generation this full starts a new one, dropping the oldest.
  static constexpr std::size_t GENERATION_SIZE = 40;

  // The current generation's list, else the previous one's, else nothing.
  [[nodiscard]] SharedVertices get(std::uint64_t fingerprint) const;
  // Into the current generation, replacing a list under the same fingerprint.
  void insert(std::uint64_t fingerprint, SharedVertices vertices);

  [[nodiscard]] std::size_t current_size() const { return current_.size(); }
  [[nodiscard]] std::size_t previous_size() const { return previous_.size(); }

 private:
  using Map = std::unordered_map<std::uint64_t, SharedVertices, SeededHash>;

  Map current_;
  Map previous_;
};

}  // namespace velmor::gpu::raster
