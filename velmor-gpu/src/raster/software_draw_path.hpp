// The Gpu's draw path through the software rasteriser's draw entries, its pending draws and its
// frame end, with the frame interpolator's calls for in-between pictures.
#pragma once

#include <cstdint>

#include "velmor-gpu/src/draw_path.hpp"

namespace velmor::gpu::raster {

class SoftwareDrawPath final : public DrawPath {
 public:
  bool finish_pending_draw(Gpu& gpu, const MemoryContext& memory) override;
  void draw_immediate(Gpu& gpu, const MemoryContext& memory) override;
  std::uint64_t draw_arrays(Gpu& gpu, const MemoryContext& memory, bool indexed,
                            bool without_interpolator) override;
  // The renderer's answer: it records frames on its tapes.
  [[nodiscard]] bool replaying(const Gpu& gpu) const override;
  // Handed to the renderer with the next draw.
  void set_pass_marker(std::uint32_t marker) override { marker_ = marker; }
  // The uniform changes kept with the renderer's last recorded draw, blended at 0: the paired
  // frame's uniforms, with which the draw's vertices are captured.
  std::optional<UniformBlock> replayed_draw_uniforms(Gpu& gpu) override;
  std::optional<UniformBlock> midpoint_uniforms(Gpu& gpu) override;
  void recycle_uniforms(Gpu& gpu, UniformBlock block) override;
  void match_draw(Gpu& gpu, bool with_geometry) override;
  void end_frame(Gpu& gpu, const MemoryContext& memory) override;

 private:
  std::uint32_t marker_ = 0;
};

}  // namespace velmor::gpu::raster
