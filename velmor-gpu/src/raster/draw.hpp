// The draw routine's entry. Until the software draw lands it keeps a record of what it is
// given: every draw counted, the last few kept whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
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

struct DrawRecord {
  static constexpr std::size_t DEFAULT_KEPT = 16;
  std::uint64_t draws = 0;
  std::uint64_t vertices = 0;
  std::size_t kept = DEFAULT_KEPT;  // 0 keeps only the counts
  std::deque<RecordedDraw> last;    // oldest first, at most `kept`
};

// Draws one draw; answers whether it was handled (GpuInputs are not, without a host GPU).
DrawResult draw(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                const DrawVertices& vertices);

}  // namespace velmor::gpu::raster
