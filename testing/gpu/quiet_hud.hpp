// For tests: a HUD layer that classifies nothing, drops and keeps nothing and takes nothing
// over. Test layers derive from it and answer only the question they are about.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/raster/hud_layer.hpp"

namespace velmor::testing {

class QuietHud : public gpu::raster::HudLayer {
 public:
  void note_draw_kind(std::span<const std::uint32_t>) override {}
  bool drops_bottom_draw(std::span<const std::uint32_t>, std::uint32_t) override { return false; }
  bool keeps_arrays_on_cpu(std::span<const std::uint32_t>, std::uint32_t) override { return false; }
  [[nodiscard]] bool is_overlay_draw(std::span<const std::uint32_t>) const override {
    return false;
  }
  std::optional<gpu::raster::DrawResult> take_over(std::span<const std::uint32_t>,
                                                   const gpu::MemoryContext&, gpu::Gpu&,
                                                   const gpu::raster::DrawVertices&) override {
    return std::nullopt;
  }
  void end_frame(const gpu::MemoryContext&, gpu::Gpu&) override {}
};

}  // namespace velmor::testing
