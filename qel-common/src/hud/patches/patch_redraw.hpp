// The redraw of the passes and patches: pending draws first, then the draw routine with an
// already shaded list, no pass seeing it.
#pragma once

#include <cstdint>
#include <span>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

struct HudState;

// Sets the byte for its lifetime and gives back its earlier value on every way out.
class RedrawScope {
 public:
  // Scopes nest (the frame end runs inside a right-column redraw): the outer one's flag stays set.
  explicit RedrawScope(std::uint8_t& flag) : flag_(flag), before_(flag) { flag_ = 1; }
  ~RedrawScope() { flag_ = before_; }
  RedrawScope(const RedrawScope&) = delete;
  RedrawScope& operator=(const RedrawScope&) = delete;

 private:
  std::uint8_t& flag_;
  std::uint8_t before_;
};

velmor::gpu::raster::DrawResult patch_redraw(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::span<const velmor::gpu::shader::OutputVertex> vertices);

}  // namespace qel::hud
