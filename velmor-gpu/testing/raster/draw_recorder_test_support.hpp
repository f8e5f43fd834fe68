// For tests of the draw entries: a HUD layer that takes every draw over at the draw routine's
// first step and keeps what it was given (every draw counted, the last few kept whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "testing/gpu/quiet_hud.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::raster {

// One draw as the routine was given it, its lists copied.
struct RecordedDraw {
  std::size_t kind = 0;  // DrawVertices' tag
  std::size_t count = 0;
  std::optional<std::vector<std::uint64_t>> positions;
  std::vector<VertexInputs> inputs;
  std::vector<shader::OutputVertex> shaded;
  std::vector<std::uint32_t> indices;  // of GpuInputs
};

class DrawRecorder : public velmor::testing::QuietHud {
 public:
  static constexpr std::size_t DEFAULT_KEPT = 16;

  // Only the host GPU can draw raw arrays: they stay not drawn.
  std::optional<DrawResult> take_over(std::span<const std::uint32_t>, const MemoryContext&, Gpu&,
                                      const DrawVertices& vertices) override {
    ++draws;
    vertices_seen += vertices.count();
    if (kept > 0) {
      while (last.size() >= kept) last.pop_front();
      last.push_back(recorded(vertices));
    }
    return DrawResult{!std::holds_alternative<DrawVertices::GpuInputs>(vertices.source), 0};
  }
  void end_frame(const MemoryContext&, Gpu&) override {}

  std::uint64_t draws = 0;
  std::uint64_t vertices_seen = 0;
  std::size_t kept = DEFAULT_KEPT;  // 0 keeps only the counts
  std::deque<RecordedDraw> last;    // oldest first, at most `kept`

 private:
  template <class T>
  static std::optional<std::vector<T>> copied(const std::optional<std::span<const T>>& list) {
    if (!list) return std::nullopt;
    return std::vector<T>(list->begin(), list->end());
  }

  static RecordedDraw recorded(const DrawVertices& vertices) {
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
};

}  // namespace velmor::gpu::raster
