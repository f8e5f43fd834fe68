// Shaded vertices of large draws by their corner key. A later draw under the same key takes
// them when its three probe vertices, shaded afresh, land within tolerances of the stored ones;
// an entry serves one draw per store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "velmor-gpu/src/raster/shared_vertices.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

struct VertexCacheEntry {
  SharedVertices vertices;
  // The list's first vertex, its vertex at length / 2 and its last.
  std::array<shader::OutputVertex, 3> probes{};
  std::uint8_t used = 0;  // 1 once a lookup took the list
};

// Whether a probe shaded now may stand for the stored one: both w at least 0.001, w within 1 %
// of the new w, quaternion and texture coordinate 0 nearly equal, and the projected position
// within `tolerance_px` pixels (half width and half height in pixels).
[[nodiscard]] bool probe_matches(const shader::OutputVertex& now,
                                 const shader::OutputVertex& stored, float half_width,
                                 float half_height, float tolerance_px);

class VertexCache {
 public:
  // A store into a map holding more entries than this empties it first.
  static constexpr std::size_t KEPT = 256;

  // The stored list when the entry under `key` is unused and the probes (the draw's vertices 0,
  // n / 2 and n - 1), shaded with the vertex unit and the registers' output map, match its
  // probes; that marks the entry used. Nothing otherwise, the entry left as it was.
  [[nodiscard]] SharedVertices lookup(std::span<const std::uint32_t> regs,
                                      const shader::ShaderUnit& vertex_unit, std::uint64_t key,
                                      std::span<const VertexInputs, 3> probes, float tolerance_px);
  // An empty list is not stored.
  void store(std::uint64_t key, SharedVertices vertices);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const VertexCacheEntry* find(std::uint64_t key) const;

 private:
  std::unordered_map<std::uint64_t, VertexCacheEntry, SeededHash> entries_;
};

}  // namespace velmor::gpu::raster
