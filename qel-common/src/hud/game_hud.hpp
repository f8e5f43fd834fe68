// The game's HUD layer: the chains of register tests ahead of each draw that hand the game's HUD
// and menu draws to the passes and draw patches, the live options they follow, and the redraw
// that keeps a pass's own draw out of the chains.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "qel-common/src/hud/hud_passes.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"

namespace qel::hud {

class PicaRegs;

class GameHud : public velmor::gpu::raster::HudLayer {
 public:
  GameHud();
  explicit GameHud(std::unique_ptr<HudPasses> passes);

  void note_draw_kind(std::span<const std::uint32_t> regs) override;
  bool drops_bottom_draw(std::span<const std::uint32_t> regs, std::uint32_t count) override;
  bool keeps_arrays_on_cpu(std::span<const std::uint32_t> regs, std::uint32_t count) override;
  [[nodiscard]] bool is_overlay_draw(std::span<const std::uint32_t> regs) const override;
  std::optional<velmor::gpu::raster::DrawResult> take_over(
      std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
      velmor::gpu::Gpu& gpu, const velmor::gpu::raster::DrawVertices& vertices) override;
  void end_frame(const velmor::gpu::MemoryContext& memory, velmor::gpu::Gpu& gpu) override;
  void refresh_options(const velmor::gpu::GpuLiveState& live) override;
  void publish(velmor::gpu::raster::SceneObservations& scene) override;

  // Draws `vertices` with `regs` in order with the pending draws, no pass seeing the draw.
  velmor::gpu::raster::DrawResult redraw(std::span<const std::uint32_t> regs,
                                         const velmor::gpu::MemoryContext& memory,
                                         velmor::gpu::Gpu& gpu, const VertexList& vertices);

  HudState& state() { return state_; }
  [[nodiscard]] const HudState& state() const { return state_; }

 private:
  // One draw through a chain: its vertices shaded once, when a step first needs them.
  struct ChainDraw {
    std::span<const std::uint32_t> regs;
    const velmor::gpu::MemoryContext& memory;
    velmor::gpu::Gpu& gpu;
    const velmor::gpu::raster::DrawVertices& vertices;
    std::optional<VertexList> shaded;
  };

  std::optional<velmor::gpu::raster::DrawResult> top_chain(const PicaRegs& r, ChainDraw& d);
  std::optional<velmor::gpu::raster::DrawResult> bottom_chain(const PicaRegs& r, ChainDraw& d);
  std::optional<velmor::gpu::raster::DrawResult> bottom_elements(const PicaRegs& r, ChainDraw& d);
  // The unstretch pass on the draw; the chain goes on unless the draw goes back to be shaded.
  std::optional<velmor::gpu::raster::DrawResult> run_unstretch(const PicaRegs& r, ChainDraw& d);
  // The large-picture mark of the bottom layer's draw; the chain goes on.
  void note_large(ChainDraw& d);
  // The draw's end for a step that shades it: GpuInputs go back to the caller to shade, a source
  // without vertices is finished; nothing when the step has its list in `d.shaded`.
  std::optional<velmor::gpu::raster::DrawResult> shade(ChainDraw& d);
  std::optional<velmor::gpu::raster::DrawResult> run_redraw_pass(Pass pass, ChainDraw& d);
  std::optional<velmor::gpu::raster::DrawResult> run_patch(Pass pass, ChainDraw& d);
  // The frame end's scene rules with the draw patches' bytes they clear.
  void age_scenes(velmor::gpu::Gpu& gpu);

  HudState state_;
  std::unique_ptr<HudPasses> passes_;
};

// The game's HUD layer, as the program installs it into a System's GPU.
[[nodiscard]] std::unique_ptr<velmor::gpu::raster::HudLayer> make_game_hud();

}  // namespace qel::hud
