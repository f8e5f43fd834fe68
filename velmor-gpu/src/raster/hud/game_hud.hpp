// The game's HUD layer: the chains of register tests ahead of each draw that hand the game's HUD
// and menu draws to the passes and draw patches, the live options they follow, and the redraw
// that keeps a pass's own draw out of the chains.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "velmor-gpu/src/raster/hud/hud_passes.hpp"
#include "velmor-gpu/src/raster/hud/hud_state.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"

namespace velmor::gpu::raster::hud {

class PicaRegs;

class GameHud : public HudLayer {
 public:
  GameHud();
  explicit GameHud(std::unique_ptr<HudPasses> passes);

  void note_draw_kind(std::span<const std::uint32_t> regs) override;
  bool drops_bottom_draw(std::span<const std::uint32_t> regs, std::uint32_t count) override;
  bool keeps_arrays_on_cpu(std::span<const std::uint32_t> regs, std::uint32_t count) override;
  [[nodiscard]] bool is_overlay_draw(std::span<const std::uint32_t> regs) const override;
  std::optional<DrawResult> take_over(std::span<const std::uint32_t> regs,
                                      const MemoryContext& memory, Gpu& gpu,
                                      const DrawVertices& vertices) override;
  void end_frame(const MemoryContext& memory, Gpu& gpu) override;
  void refresh_options(const GpuLiveState& live) override;
  void publish(SceneObservations& scene) override;

  // Draws `vertices` with `regs` in order with the pending draws, no pass seeing the draw.
  DrawResult redraw(std::span<const std::uint32_t> regs, const MemoryContext& memory, Gpu& gpu,
                    const VertexList& vertices);

  HudState& state() { return state_; }
  [[nodiscard]] const HudState& state() const { return state_; }

 private:
  // One draw through a chain: its vertices shaded once, when a step first needs them.
  struct ChainDraw {
    std::span<const std::uint32_t> regs;
    const MemoryContext& memory;
    Gpu& gpu;
    const DrawVertices& vertices;
    std::optional<VertexList> shaded;
  };

  std::optional<DrawResult> top_chain(const PicaRegs& r, ChainDraw& d);
  std::optional<DrawResult> bottom_chain(const PicaRegs& r, ChainDraw& d);
  std::optional<DrawResult> bottom_elements(const PicaRegs& r, ChainDraw& d);
  // The unstretch pass on the draw; the chain goes on unless the draw goes back to be shaded.
  std::optional<DrawResult> run_unstretch(const PicaRegs& r, ChainDraw& d);
  // The large-picture mark of the bottom layer's draw; the chain goes on.
  void note_large(ChainDraw& d);
  // The draw's end for a step that shades it: GpuInputs go back to the caller to shade, a source
  // without vertices is finished; nothing when the step has its list in `d.shaded`.
  std::optional<DrawResult> shade(ChainDraw& d);
  std::optional<DrawResult> run_redraw_pass(Pass pass, ChainDraw& d);
  std::optional<DrawResult> run_patch(Pass pass, ChainDraw& d);
  // The frame end's scene rules with the draw patches' bytes they clear.
  void age_scenes(Gpu& gpu);

  HudState state_;
  std::unique_ptr<HudPasses> passes_;
};

}  // namespace velmor::gpu::raster::hud
