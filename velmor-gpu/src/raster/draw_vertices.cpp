// The vertex count of a draw's source.
#include "velmor-gpu/src/raster/draw_vertices.hpp"

#include <type_traits>

namespace velmor::gpu::raster {

std::size_t DrawVertices::count() const {
  return std::visit(
      [](const auto& s) -> std::size_t {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Inputs>) {
          // Deduplicated inputs can be fewer than the vertices drawn, so a present position list
          // decides: order 0, 1, 2, 0, 2, 3 over four corners counts 6, not 4. A present but empty
          // list counts 0.
          return s.positions ? s.positions->size() : s.inputs.size();
        } else if constexpr (std::is_same_v<S, GpuInputs>) {
          return s.indices.size();
        } else if constexpr (std::is_same_v<S, Shaded>) {
          return s.vertices.size();
        } else {
          return s.positions ? s.positions->size() : s.vertices.size();
        }
      },
      source);
}

}  // namespace velmor::gpu::raster
