// The recording draw routine.
#include "velmor-gpu/src/raster/draw.hpp"

#include <type_traits>

#include "velmor-gpu/src/gpu.hpp"

namespace velmor::gpu::raster {
namespace {

template <class T>
std::optional<std::vector<T>> copied(const std::optional<std::span<const T>>& list) {
  if (!list) return std::nullopt;
  return std::vector<T>(list->begin(), list->end());
}

RecordedDraw recorded(const DrawVertices& vertices) {
  RecordedDraw out;
  out.kind = vertices.source.index();
  out.count = vertices.count();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DrawVertices::Inputs>) {
          out.positions = copied(s.positions);
          out.inputs.assign(s.inputs.begin(), s.inputs.end());
        } else if constexpr (std::is_same_v<S, DrawVertices::GpuInputs>) {
          out.indices.assign(s.indices.begin(), s.indices.end());
        } else if constexpr (std::is_same_v<S, DrawVertices::Shaded>) {
          out.shaded.assign(s.vertices.begin(), s.vertices.end());
        } else {
          out.positions = copied(s.positions);
          out.shaded.assign(s.vertices.begin(), s.vertices.end());
        }
      },
      vertices.source);
  return out;
}

}  // namespace

DrawResult draw(std::span<const std::uint32_t>, const MemoryContext&, Gpu& gpu,
                const DrawVertices& vertices) {
  DrawRecord& record = gpu.draw_record;
  ++record.draws;
  record.vertices += vertices.count();
  if (record.kept > 0) {
    while (record.last.size() >= record.kept) record.last.pop_front();
    record.last.push_back(recorded(vertices));
  }
  // Only the host GPU can draw raw arrays.
  const bool handled = !std::holds_alternative<DrawVertices::GpuInputs>(vertices.source);
  return DrawResult{handled, 0};
}

}  // namespace velmor::gpu::raster
