// The draw path's calls into the game's HUD recognition: classifying each draw, the
// bottom-screen rules, the overlay test, the passes ahead of a draw and the frame end. The Gpu
// holds at most one; without one no draw is classified, dropped or taken over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"

namespace velmor::gpu {
struct GpuLiveState;
}

namespace velmor::gpu::raster {

struct SceneObservations;

class HudLayer {
 public:
  virtual ~HudLayer() = default;

  // Notes the draw's kind for the frame's passes; both draw entries call it first.
  virtual void note_draw_kind(std::span<const std::uint32_t> regs) = 0;
  // The bottom-screen rules: true when the draw of `count` vertices is to be dropped.
  virtual bool drops_bottom_draw(std::span<const std::uint32_t> regs, std::uint32_t count) = 0;
  // The bottom-screen rules of raw arrays: true keeps a draw of `count` vertices that a
  // renderer could fetch and shade itself on the CPU path.
  virtual bool keeps_arrays_on_cpu(std::span<const std::uint32_t> regs, std::uint32_t count) = 0;
  // Draws kept out of the vertex caches and of shading ahead.
  [[nodiscard]] virtual bool is_overlay_draw(std::span<const std::uint32_t> regs) const = 0;
  // The passes ahead of the draw routine's own steps: the draw's result when one of them
  // finished the draw, nothing to let the routine go on.
  virtual std::optional<DrawResult> take_over(std::span<const std::uint32_t> regs,
                                              const MemoryContext& memory, Gpu& gpu,
                                              const DrawVertices& vertices) = 0;
  // The top-screen frame end.
  virtual void end_frame(const MemoryContext& memory, Gpu& gpu) = 0;
  // The front end's live options, copied at each command list and display transfer.
  virtual void refresh_options(const GpuLiveState& /*live*/) {}
  // Puts the layer's scene bytes into the observations just before they are published.
  virtual void publish(SceneObservations& /*scene*/) {}
};

}  // namespace velmor::gpu::raster
