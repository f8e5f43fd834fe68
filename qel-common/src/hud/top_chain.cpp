// The chain of steps for draws with a 240 x 400 viewport, the top screen's.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/text_boxes.hpp"
#include "qel-common/src/hud/top_target.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

// A factor this close to 1 counts as no scaling, so rounding in a setting does not start a redraw.
constexpr float CHANGE = 0.0001F;

// The corner icon's box on the 400 x 240 top screen, over the vertices in front of the eye.
bool in_corner(std::span<const velmor::gpu::shader::OutputVertex> list) {
  // Each bound starts at the far end for its test, so an empty or wholly skipped list passes all
  // four comparisons and the answer is true.
  float min_u = std::numeric_limits<float>::max();
  float max_u = -std::numeric_limits<float>::max();
  float min_v = min_u;
  float max_v = max_u;
  for (const velmor::gpu::shader::OutputVertex& vertex : list) {
    const auto [x, y, z, w] = vertex.position;
    // This keeps -w <= z <= 0 with w above zero, so the divisions below never meet w = 0. Written
    // as a negated whole, it skips a NaN in z or w too.
    if (!(z <= 0 && w >= 0.00001F && z + w >= 0)) continue;
    const float u = 400 - (y / w * 0.5F + 0.5F) * 400;
    const float v = 240 - (x / w * 0.5F + 0.5F) * 240;
    // fmin and fmax skip NaN.
    min_u = std::fmin(min_u, u);
    max_u = std::fmax(max_u, u);
    min_v = std::fmin(min_v, v);
    max_v = std::fmax(max_v, v);
  }
  // The box may overhang the screen by 2 pixels: u up to 402 of 400, v down to -2.
  return min_u >= 378 && max_u <= 402 && min_v >= -2 && max_v <= 16;
}

// An empty scale, one that gave nothing usable, counts as no change.
bool differs(std::optional<float> scale) {
  return scale && std::fabs(*scale - 1) > CHANGE;
}

// The flat HUD is to be scaled: a scale setting or the squeeze is away from 1.
bool scaling_wanted() {
  const velmor::gpu::raster::HudParams params = velmor::gpu::raster::hud_params();
  return differs(usable_scale(params.hud_scale)) || differs(usable_scale(params.reticle_scale)) ||
         std::fabs(squeeze_factor(params.aspect_one) - 1) > CHANGE;
}

}  // namespace

// The steps run in a fixed order and the first to return a result ends the chain; some only note
// state and fall through. Shading waits until a step needs it and is kept in d.shaded for the
// later ones.
std::optional<velmor::gpu::raster::DrawResult> GameHud::top_chain(const PicaRegs& r, ChainDraw& d) {
  HudState& s = state_;
  const bool scenes = s.screen_passes_off == 0;
  const std::size_t count = d.vertices.count();

  // This stands before every return, so each draw that enters the chain is seen.
  mark_top_screen_target(r, s, d.gpu.top_frame);

  if (scenes && s.scene_a != 0 &&
      (r.texture_is(256, 128, TEX_LA4) || r.texture_is(256, 128, TEX_ETC1A4) ||
       r.texture_is(64, 64, TEX_RGB565) || r.texture_is(64, 64, TEX_L8) ||
       r.texture_is(64, 64, TEX_ETC1) || r.texture_is(256, 256, TEX_A4))) {
    return run_redraw_pass(Pass::Tex64x64, d);
  }
  if (scenes && s.scene_a == 0 && s.fold_flags[1] == 0 && s.unstretch_mode == 0 && count == 300 &&
      r.texture_is(128, 64, TEX_ETC1)) {
    // Both are set before the next test, so the 300-vertex draw that raises them can itself go to
    // Patch7.
    s.scene_crucible = 1;
    s.scene_crucible_intensity = 1;
  }
  // A patch may give no result, unlike the redraw passes; the draw then goes on to the later
  // steps.
  if (scenes && s.scene_crucible_intensity != 0 && r.texture0_enabled()) {
    if (std::optional<velmor::gpu::raster::DrawResult> result = run_patch(Pass::Patch7, d))
      return result;
  }
  if (scenes && s.scene_c != 0 &&
      (r.texture_is(32, 32, TEX_LA4) || r.texture_is(256, 128, TEX_LA4) ||
       r.texture_is(256, 256, TEX_A4))) {
    return run_redraw_pass(Pass::Tex32x32, d);
  }
  if (scenes && s.scene_mode_select != 0 && passes_->is_small_hud_texture(d.regs)) {
    return run_redraw_pass(Pass::Tex32x8, d);
  }
  if (scenes && s.scene_solo_hub != 0 &&
      (r.texture_is(64, 64, TEX_RGBA4) || r.texture_is(256, 128, TEX_LA4) ||
       r.texture_is(256, 256, TEX_A4) || r.texture_is(128, 128, TEX_L4))) {
    return run_redraw_pass(Pass::Tex128x128, d);
  }
  if (scenes && s.scene_file_select != 0 && passes_->is_hud_texture(d.regs)) {
    return run_redraw_pass(Pass::Tex512x256, d);
  }
  if (scenes && s.scene_weapon_select != 0 &&
      passes_->hud_texture_kind_matches(d.regs, s.weapon_select_kind, count)) {
    if (std::optional<velmor::gpu::raster::DrawResult> result = run_patch(Pass::Patch5, d))
      return result;
  }
  if (s.fold_flags[1] == 0 && s.corner_icon_seen == 0 && count == 6 &&
      r.texture_is(256, 128, TEX_LA4)) {
    // This source ends the chain before shading, with corner_icon_seen still 0, so a later draw is
    // tested again.
    if (std::holds_alternative<velmor::gpu::raster::DrawVertices::GpuInputs>(d.vertices.source)) {
      return velmor::gpu::raster::DrawResult{false, 0};
    }
    if (!d.shaded) d.shaded = shaded_draw_vertices(d.regs, d.vertices, d.gpu.shading_options);
    // No vertex at all sits in the corner too.
    if (!d.shaded || in_corner(*d.shaded)) s.corner_icon_seen = 1;
  }
  if (s.fold_flags[1] == 0 && r.texture_is(512, 512, TEX_LA4)) {
    s.big_sheet_mark = 1;
    s.top_image_mark = 1;
    // The target is noted while fold_flags[1] is 0 and used by the ScaleGroups step once that flag
    // is 1; only the first word, 0x11D, is compared there.
    s.top_target = {r.word(0x11D), r.word(0x117), r.word(0x11E)};
    s.top_target_known = 1;
  }
  if (s.fold_flags[1] != 0 && s.fold_flags[0] != 0 && s.fold_flags[3] == 0 &&
      r.texture_is(512, 128, TEX_RGBA8)) {
    // A result from shade ends the draw; without one, d.shaded is filled and may be read below.
    if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d)) return end;
    if (std::optional<velmor::gpu::raster::DrawResult> result =
            right_column_step(d.regs, d.memory, d.gpu, s, d.vertices, *d.shaded)) {
      return result;
    }
  }
  // Here fold_flags[1] must be exactly 1, where the right column step takes any nonzero value.
  if (s.fold_flags[0] != 0 && s.fold_flags[1] == 1 && s.fold_flags[3] == 0 && scenes &&
      r.word(0x68) == 0 && s.top_target_known != 0 && s.top_target[0] == r.word(0x11D) &&
      scaling_wanted() && passes_->is_flat_textured_draw(d.regs, count)) {
    if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d)) return end;
    std::optional<VertexList> list = passes_->redraw_pass(Pass::ScaleGroups, d.regs, s, *d.shaded);
    if (!list) return std::nullopt;
    // The groups come back as a plain triangle list.
    std::vector<std::uint32_t> copy(d.regs.begin(), d.regs.end());
    // Bits 8 and 9 hold the primitive mode, 0 being the triangle list. Only the copy changes, so
    // the draw's own registers keep their mode.
    copy[0x25E] &= ~0x300U;
    if (list->empty()) return velmor::gpu::raster::DrawResult{true, 0};
    return redraw(copy, d.memory, d.gpu, *list);
  }
  // No step took the draw, but state noted on the way stays.
  return std::nullopt;
}

}  // namespace qel::hud
