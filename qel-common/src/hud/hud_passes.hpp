// The HUD passes and draw patches as the layer's chains call them. An answer here that is not
// yet a pass of its own declines: the draw goes on as the title issued it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu {
class Gpu;
}

namespace qel::hud {

struct HudState;

enum class Pass : std::uint8_t {
  // Redraw passes: a rewritten list drawn at once.
  Tex64x64,
  Tex32x32,
  Tex32x8,
  Tex128x128,
  Tex512x256,
  ScaleGroups,
  SmallIcons,
  Tex256x128Etc1,
  // Draw patches: their result ends the draw.
  Patch1,
  Patch2,
  Patch3,
  Patch4,
  Patch5,
  Patch7,
  RightColumn,
  // Calls that keep what they need and let the chain go on.
  TextBoxes,
  LargeBottomDraw,
  ByKind,
  BottomBackdrop,
  BottomPanel,
  PowerLabel,
  LiftBottomLabel,
  BottomUnstretch,
};

[[nodiscard]] std::string_view pass_name(Pass pass);

using VertexList = std::vector<velmor::gpu::shader::OutputVertex>;

class HudPasses {
 public:
  virtual ~HudPasses() = default;

  // A redraw pass: nothing declines; an empty list finishes the draw without drawing it; any
  // other list is drawn in the draw's place. The flat HUD's groups are scaled here, and the
  // scene passes run here.
  virtual std::optional<VertexList> redraw_pass(Pass pass, std::span<const std::uint32_t> regs,
                                                HudState& state, VertexList vertices);
  // A draw patch: the draw's result, or nothing to decline.
  virtual std::optional<velmor::gpu::raster::DrawResult> patch(
      Pass pass, std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
      velmor::gpu::Gpu& gpu, HudState& state, VertexList vertices);
  // A call that keeps what it needs of the draw; `flag` is the panel pass's fifth argument.
  virtual void keep(Pass /*pass*/, std::span<const std::uint32_t> /*regs*/, HudState& /*state*/,
                    const velmor::gpu::raster::DrawVertices& /*vertices*/, bool /*flag*/) {}

  // The register and vertex tests the chains take from the passes.
  [[nodiscard]] virtual bool is_small_hud_texture(std::span<const std::uint32_t> regs);
  [[nodiscard]] virtual bool is_hud_texture(std::span<const std::uint32_t> regs);
  [[nodiscard]] virtual bool hud_texture_kind_matches(std::span<const std::uint32_t> regs,
                                                      std::uint8_t kind, std::size_t count);
  [[nodiscard]] virtual bool is_flat_textured_draw(std::span<const std::uint32_t> regs,
                                                   std::size_t count);
  [[nodiscard]] virtual bool vertices_have_box(
      std::span<const velmor::gpu::shader::OutputVertex> list);
  [[nodiscard]] virtual bool fits_label_tail_span(
      const HudState& state, std::span<const velmor::gpu::shader::OutputVertex> list);
  // VELMOR_POWER_LABEL for a text label along its tail: 0 lifts it, 1 runs the power-label
  // pass, 2 neither.
  [[nodiscard]] virtual std::uint8_t power_label_mode();

  // The frame end, when the title shows a top-screen frame.
  virtual void end_frame(const velmor::gpu::MemoryContext& /*memory*/, velmor::gpu::Gpu& /*gpu*/,
                         HudState& /*state*/) {}
};

}  // namespace qel::hud
