// What the command processor asks of the rasteriser, the hardware renderer's replay and the
// frame interpolator when a register write draws. The Gpu starts with a path that draws nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

class Gpu;

// The memory a job works on: the guest's memory and the kernel's linear-heap base.
struct MemoryContext {
  memory::GuestMemory& memory;
  std::uint32_t linear_heap_base = 0;
};

// The vertex unit's 96 float uniforms, exchanged for an in-between draw.
using UniformBlock = std::vector<shader::Vec4>;

class DrawPath {
 public:
  virtual ~DrawPath() = default;

  // Completes the oldest draw shaded ahead and draws it; false when none is pending.
  virtual bool finish_pending_draw(Gpu& gpu, const MemoryContext& memory) = 0;
  // Draws the Gpu's completed immediate-mode vertices; the caller empties their list.
  virtual void draw_immediate(Gpu& gpu, const MemoryContext& memory) = 0;
  // A draw from the vertex arrays with the Gpu's registers, units and fixed attributes;
  // answers the count added to the drawn count.
  virtual std::uint64_t draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                                    bool without_interpolator) = 0;

  // The hardware renderer records the frame on a replay tape (false without a renderer): draws
  // are paired there and their vertices captured for the replay.
  [[nodiscard]] virtual bool replaying(const Gpu& gpu) const = 0;
  // 0 a plain draw, 1 the current frame's pass of a draw with an in-between, 2 the in-between
  // pass, 3 the replayed pass.
  virtual void set_pass_marker(std::uint32_t marker) = 0;
  // The renderer's record of the draw just made while replaying, blended at position 0.
  virtual std::optional<UniformBlock> replayed_draw_uniforms(Gpu& gpu) = 0;

  // The frame interpolator's in-between uniforms for this draw, if it has a partner.
  virtual std::optional<UniformBlock> midpoint_uniforms(Gpu& gpu) = 0;
  // Keeps a block made by midpoint_uniforms or replayed_draw_uniforms for the next one.
  virtual void recycle_uniforms(Gpu& gpu, UniformBlock block) = 0;
  // Pairs the draw with the previous frame's (with the geometry unit when it is in use).
  virtual void match_draw(Gpu& gpu, bool with_geometry) = 0;
  // The frame-boundary work, run when the title transfers a top-screen frame.
  virtual void end_frame(Gpu& /*gpu*/, const MemoryContext& /*memory*/) {}
};

// Draws nothing and keeps nothing pending; tests derive from it to count what they are asked.
class NoDrawPath : public DrawPath {
 public:
  bool finish_pending_draw(Gpu&, const MemoryContext&) override { return false; }
  void draw_immediate(Gpu&, const MemoryContext&) override {}
  std::uint64_t draw_arrays(Gpu&, const MemoryContext&, bool, bool) override { return 0; }
  [[nodiscard]] bool replaying(const Gpu&) const override { return false; }
  void set_pass_marker(std::uint32_t) override {}
  std::optional<UniformBlock> replayed_draw_uniforms(Gpu&) override { return std::nullopt; }
  std::optional<UniformBlock> midpoint_uniforms(Gpu&) override { return std::nullopt; }
  void recycle_uniforms(Gpu&, UniformBlock) override {}
  void match_draw(Gpu&, bool) override {}
};

}  // namespace velmor::gpu
