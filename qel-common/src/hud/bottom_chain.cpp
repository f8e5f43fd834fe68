// The chain of steps for every draw outside the top screen's viewport: the text target, the
// scene passes of the bottom screen and the bottom-element chain that folds it into the top.
#include <variant>

#include "qel-common/src/hud/bottom_draws.hpp"
#include "qel-common/src/hud/fold_passes.hpp"
#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/power_label.hpp"
#include "qel-common/src/hud/text_boxes.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"

namespace qel::hud {
namespace {

// Tells which source variant the vertices hold; the passes of this chain work on shaded vertices,
// so a GpuInputs list makes them return {false, 0} instead.
bool gpu_inputs(const velmor::gpu::raster::DrawVertices& vertices) {
  return std::holds_alternative<velmor::gpu::raster::DrawVertices::GpuInputs>(vertices.source);
}

}  // namespace

// An empty result lets the draw go on, {false, 0} hands it back unhandled, and {true, 0} ends it
// with nothing drawn. The first matching branch decides: the text target, then one scene, then the
// bottom elements.
std::optional<velmor::gpu::raster::DrawResult> GameHud::bottom_chain(const PicaRegs& r,
                                                                     ChainDraw& d) {
  HudState& s = state_;
  if (r.viewport_is_512x128()) {
    if (gpu_inputs(d.vertices)) return velmor::gpu::raster::DrawResult{false, 0};
    record_text_boxes(d.regs, d.gpu, s, d.vertices);
    passes_->keep(Pass::TextBoxes, d.regs, s, d.vertices, false);
    return std::nullopt;
  }
  if (!r.draws_bottom_textured() && !r.targets_bottom_screen()) return std::nullopt;

  // The registers hold half sizes, so 120 and 160 mean the full 240 x 320 bottom screen; scene
  // passes need that exact viewport.
  const bool viewport = r.reads(0x41, 120.0F) && r.reads(0x43, 160.0F);
  const bool scenes = viewport && s.screen_passes_off == 0;
  // A draw with another texture falls through to the scene tests below rather than leaving the
  // chain.
  if (scenes && s.scene_crucible != 0 &&
      (!r.texture0_enabled() || r.texture_is(128, 128, TEX_L4) ||
       r.texture_is(64, 64, TEX_RGB565) || r.texture_is(256, 128, TEX_RGBA4))) {
    return run_redraw_pass(Pass::SmallIcons, d);
  }
  if (scenes && s.scene_c != 0) return run_redraw_pass(Pass::Tex256x128Etc1, d);
  if (scenes && s.scene_mode_select != 0) return run_patch(Pass::Patch2, d);
  if (scenes && s.scene_solo_hub != 0) return run_patch(Pass::Patch3, d);
  if (scenes && s.scene_file_select != 0) return run_patch(Pass::Patch1, d);
  if (scenes && s.scene_weapon_select != 0) return run_patch(Pass::Patch4, d);
  return bottom_elements(r, d);
}

// The pass is kept even when unstretch_skips leaves the draw unshaded, but an unhandled result
// from shade returns before anything is kept.
std::optional<velmor::gpu::raster::DrawResult> GameHud::run_unstretch(const PicaRegs& r,
                                                                      ChainDraw& d) {
  if (!unstretch_skips(r)) {
    if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d); end && !end->handled)
      return end;
    if (d.shaded) hud_pass_bottom_unstretch(d.regs, state_, *d.shaded);
  }
  passes_->keep(Pass::BottomUnstretch, d.regs, state_, d.vertices, false);
  return std::nullopt;
}

// The result of shade is dropped on purpose of the flow: without d.shaded the size is not noted,
// yet the pass is still kept with the draw's own vertices.
void GameHud::note_large(ChainDraw& d) {
  (void)shade(d);
  if (d.shaded) note_large_bottom_draw(state_, *d.shaded);
  passes_->keep(Pass::LargeBottomDraw, d.regs, state_, d.vertices, false);
}

std::optional<velmor::gpu::raster::DrawResult> GameHud::bottom_elements(const PicaRegs& r,
                                                                        ChainDraw& d) {
  HudState& s = state_;
  const std::array<std::uint8_t, 4>& fold = s.fold_flags;
  const bool textured = r.draws_bottom_textured();
  const bool layer = textured && r.matches_bottom_etc1_layer();
  const bool any_scene = s.any_scene();
  const bool unstretch =
      fold[1] == 0 && (s.unstretch_mode != 0 || s.layer_mark != 0 || s.big_sheet_mark != 0);
  // With fold[1] set only unstretch_mode_b counts. For example, fold {1, 1, 0} with unstretch_mode
  // 1 and unstretch_mode_b 0 is not plain and takes the folding branch of step 3.
  const bool plain =
      (fold[1] != 0 ? s.unstretch_mode_b != 0 : unstretch || s.unstretch_mode_b != 0) &&
      s.screen_passes_off == 0 && !any_scene;
  const bool folding = fold[0] != 0 && !any_scene && (fold[1] != 0 || fold[2] != 0);

  // 1. Sources the CPU cannot shade go back to the caller.
  if (gpu_inputs(d.vertices) && (layer || (plain && unstretch) || folding)) {
    // Returned before any mark is set or pass kept, so a draw handed back leaves no trace of this
    // function in the state.
    return velmor::gpu::raster::DrawResult{false, 0};
  }

  // 2. What the passes note of the bottom screen while no scene is up.
  if (!any_scene) {
    if (fold[0] == 0) {
      if (layer) {
        note_large(d);
      } else if (textured && d.vertices.count() <= 16 && velmor::gpu::raster::battle_detect()) {
        // Step 1 lets such a small unfolded draw through, as neither a fold nor the unstretch
        // asked for it, so its source is tested again here.
        if (gpu_inputs(d.vertices)) return velmor::gpu::raster::DrawResult{false, 0};
        (void)shade(d);
        if (d.shaded) hud_pass_by_kind(s, *d.shaded);
        passes_->keep(Pass::ByKind, d.regs, s, d.vertices, false);
      }
    } else if (layer && fold[1] == 0) {
      note_large(d);
    }
  }

  // 3. Folding the bottom screen into the top image.
  if (!plain) {
    // With nothing to fold, or with a scene up, the draw goes on to the bottom screen instead of
    // ending at step 5.
    if (fold[0] == 0 || any_scene) return std::nullopt;
    if (textured) {
      if (layer) {
        (void)shade(d);
        if (d.shaded) hud_pass_bottom_backdrop(d.regs, s, *d.shaded);
        passes_->keep(Pass::BottomBackdrop, d.regs, s, d.vertices, false);
      } else if (r.texture_is(512, 128, TEX_RGBA8)) {
        if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d); end && !end->handled)
          return end;
        if (d.shaded) {
          // The passes below are kept with the vertices already shaded, not with the draw's
          // original source.
          const velmor::gpu::raster::DrawVertices list{
              velmor::gpu::raster::DrawVertices::Shaded{*d.shaded}};
          // The count must be at least 31; until then a draw in the panel's corner is tried as a
          // label instead.
          if (s.frames_since_right_column > 30 && passes_->vertices_have_box(*d.shaded)) {
            if (fold[2] == 0) s.panel_hold = 120;
            hud_pass_bottom_panel(d.regs, s, *d.shaded, fold[2] == 0);
            passes_->keep(Pass::BottomPanel, d.regs, s, list, fold[2] == 0);
          } else if (fold[1] != 0 || fold[2] != 0) {
            const bool tail = passes_->fits_label_tail_span(s, *d.shaded);
            // A draw off the tail's span takes mode 1, the power label. A mode other than 0 or 1
            // runs neither pass, and the draw still ends at step 5.
            const std::uint8_t mode = tail ? passes_->power_label_mode() : 1;
            if (mode == 1) {
              hud_pass_power_label(d.regs, s, *d.shaded);
              passes_->keep(Pass::PowerLabel, d.regs, s, list, false);
            } else if (mode == 0) {
              hud_lift_bottom_label(d.regs, s, *d.shaded);
              passes_->keep(Pass::LiftBottomLabel, d.regs, s, list, false);
            }
          }
        }
      } else if (fold[1] != 0 || fold[2] != 0) {
        (void)shade(d);
        if (d.shaded) hud_pass_power_label(d.regs, s, *d.shaded);
        passes_->keep(Pass::PowerLabel, d.regs, s, d.vertices, false);
      } else if (unstretch) {
        // Reached only with the screen passes off: fold[1] is clear and no scene is up here, so an
        // unstretch would otherwise have made the draw plain.
        if (std::optional<velmor::gpu::raster::DrawResult> end = run_unstretch(r, d)) return end;
      }
    }
  } else if (unstretch && textured) {
    // 4.
    if (std::optional<velmor::gpu::raster::DrawResult> end = run_unstretch(r, d)) return end;
  }
  // 5. Never drawn on the bottom screen.
  return velmor::gpu::raster::DrawResult{true, 0};
}

}  // namespace qel::hud
