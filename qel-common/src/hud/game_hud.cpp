// The game HUD layer's entry points, the live options it copies and its redraw.
#include "qel-common/src/hud/game_hud.hpp"

#include <utility>
#include <variant>

#include "qel-common/src/hud/hud_log.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/scene_detection.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/scene_observations.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-gpu/src/transfer_state.hpp"

namespace qel::hud {
namespace {

// The scene flags by the names the log gives them.
struct SceneFlag {
  // A pointer to member lets one table serve both reading the flags and naming them in the log.
  const char* name;
  std::uint8_t HudState::* flag;
};
// The order here is the index order of the arrays from `scene_flags`, so the log finds the name by
// the same index.
constexpr std::array<SceneFlag, 8> SCENE_FLAGS{{
    {"a", &HudState::scene_a},
    {"crucible", &HudState::scene_crucible},
    {"crucible intensity", &HudState::scene_crucible_intensity},
    {"c", &HudState::scene_c},
    {"mode select", &HudState::scene_mode_select},
    {"solo hub", &HudState::scene_solo_hub},
    {"file select", &HudState::scene_file_select},
    {"weapon select", &HudState::scene_weapon_select},
}};

std::array<std::uint8_t, 8> scene_flags(const HudState& s) {
  std::array<std::uint8_t, 8> out{};
  // Values are reduced to 0 or 1, so a flag that goes from one non-zero value to another does not
  // count as a change.
  for (std::size_t i = 0; i < SCENE_FLAGS.size(); ++i) out[i] = s.*SCENE_FLAGS[i].flag != 0;
  return out;
}

void log_scene_changes(const std::array<std::uint8_t, 8>& before, const HudState& s) {
  // The caller takes `before` ahead of its update and calls this after it; the other way round
  // nothing would differ.
  const std::array<std::uint8_t, 8> after = scene_flags(s);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      hud_log().debug("HUD scene {} {}", SCENE_FLAGS[i].name, after[i] != 0 ? "on" : "off");
    }
  }
}

}  // namespace

GameHud::GameHud() : GameHud(std::make_unique<HudPasses>()) {}

// Takes ownership of the passes, which lets a caller supply its own. The pointer must not be null,
// as the chain helpers use it unchecked.
GameHud::GameHud(std::unique_ptr<HudPasses> passes) : passes_(std::move(passes)) {}

void GameHud::note_draw_kind(std::span<const std::uint32_t> regs) {
  // With portraits off the draw is not examined, so it changes no scene flag.
  if (!velmor::gpu::raster::portraits()) return;
  const std::array<std::uint8_t, 8> before = scene_flags(state_);
  note_hud_draw_kind(PicaRegs(regs), state_);
  log_scene_changes(before, state_);
}

// Besides answering, this records bottom-screen activity in the state, even for draws it keeps; it
// must therefore see each bottom draw once.
bool GameHud::drops_bottom_draw(std::span<const std::uint32_t> regs, std::uint32_t count) {
  const PicaRegs r(regs);
  if (!r.targets_bottom_screen()) return false;
  HudState& s = state_;
  const std::array<std::uint8_t, 4>& fold_flags = s.fold_flags;
  const bool tail = s.unstretch_mode_b != 0;
  const bool marked =
      fold_flags[1] == 0 && (s.unstretch_mode != 0 || s.layer_mark != 0 || s.big_sheet_mark != 0);
  // With fold flag 1 set only `tail` can fold; otherwise any of the marks can as well.
  const bool fold = fold_flags[1] != 0 ? tail : marked || tail;
  const bool scene = s.any_scene();
  // Set ahead of the decisions below, so a draw that is kept counts too.
  s.bottom_drawn = 1;
  if (r.draws_bottom_textured()) {
    s.bottom_textured_mark = 1;
    // A textured draw restarts the count of its absence.
    s.bottom_textured_gone = 0;
    s.bottom_textured_hold = 0;
  }
  const bool folded = fold && s.screen_passes_off == 0 && !scene;
  // An active scene keeps every draw. Without one, fold flag 0 is enough on its own, even while
  // the screen passes are off.
  if (!(folded || fold_flags[0] != 0) || scene) return false;
  const bool keep_text = fold_flags[1] != 0 || fold_flags[2] != 0;
  // The remaining draws are kept only if no folding tail is present, the cap is unset and the
  // count has reached 16.
  const bool drop_rest = (fold && tail) || s.unstretch_cap != 0 || s.unstretch_count < 16;
  return r.drop_bottom_draw(keep_text, marked || tail, drop_rest, count);
}

bool GameHud::keeps_arrays_on_cpu(std::span<const std::uint32_t> regs, std::uint32_t count) {
  const PicaRegs r(regs);
  if (!r.targets_bottom_screen()) return false;
  const bool textured = r.draws_bottom_textured();
  // Any one of three reasons suffices: fold flag 0, a textured draw of the Etc1 layer, or a
  // textured draw of at most 16 vertices while battle detection is on.
  return state_.fold_flags[0] != 0 || (textured && r.matches_bottom_etc1_layer()) ||
         (count < 17 && textured && velmor::gpu::raster::battle_detect());
}

bool GameHud::is_overlay_draw(std::span<const std::uint32_t> regs) const {
  return PicaRegs(regs).is_overlay_draw();
}

void GameHud::age_scenes(velmor::gpu::Gpu& gpu) {
  HudState& s = state_;
  const std::array<std::uint8_t, 8> before = scene_flags(s);
  // The bottom frame's marks of the file-select patch: the shrink byte goes to the front end
  // while the mark renews the scene, and both marks start each frame clear.
  std::array<bool, 4>& marks = gpu.screen_pass.bottom_marks;
  // Read before the ageing below and before the marks are cleared; after either step this frame's
  // information could be gone.
  if (s.file_select_mark != 0) s.shrink_all_handed = marks[2] ? 1 : 0;
  age_scene_flags(s, gpu.scene);
  // Runs after the ageing, so a scene that has just ended drops its shrink byte in the same call.
  if (s.scene_file_select == 0) s.shrink_all_handed = 0;
  marks[1] = false;
  marks[2] = false;
  // What belongs to a scene is reset while its flag is clear, so the next time it begins it starts
  // fresh.
  if (s.scene_weapon_select == 0) {
    s.weapon_panel_shown = 0;
    s.weapon_list_active = 0;
  }
  if (s.scene_crucible == 0) {
    s.crucible_started = 0;
    s.crucible_buffer = 0;
  }
  log_scene_changes(before, s);
}

void GameHud::refresh_options(const velmor::gpu::GpuLiveState& live) {
  // The same bytes the screen options are read from.
  const std::array<std::uint8_t, 4> fold{
      static_cast<std::uint8_t>(live.flag(velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF) != 0),
      static_cast<std::uint8_t>(live.flag(velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED) != 0),
      static_cast<std::uint8_t>(live.flag(velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE) != 0),
      static_cast<std::uint8_t>(live.flag(velmor::gpu::FLAG_BOTTOM_HOLD_IGNORED) != 0)};
  state_.screen_passes_off =
      static_cast<std::uint8_t>(live.flag(velmor::gpu::GpuLiveState::FLAG_SCREEN_PASSES_OFF) != 0);
  // Only a change of the fold flags is logged; the screen passes flag is updated on each call but
  // its change alone writes nothing.
  if (fold != state_.fold_flags) {
    state_.fold_flags = fold;
    hud_log().debug("HUD fold flags {} {} {} {}, screen passes off {}", fold[0], fold[1], fold[2],
                    fold[3], state_.screen_passes_off);
  }
}

void GameHud::publish(velmor::gpu::raster::SceneObservations& scene) {
  HudState& s = state_;
  // Pulses: the publisher raises their flags and clears them.
  for (auto [from, to] : {std::pair{&s.bottom_image_large, 0}, std::pair{&s.top_image_mark, 1},
                          std::pair{&s.corner_icon_seen, 2}}) {
    // Only ever raises the flag, so a pulse already waiting there survives a quiet frame.
    if (*from != 0) scene.seen[static_cast<std::size_t>(to)] = 1;
    *from = 0;
  }
  // Filled by position, so readers depend on this order; inserting a value in the middle would
  // shift those after it.
  scene.plain = {s.scene_a,
                 s.scene_crucible,
                 s.scene_c,
                 s.scene_mode_select,
                 s.scene_solo_hub,
                 s.scene_file_select,
                 s.shrink_all_handed,
                 s.scene_weapon_select,
                 s.weapon_select_kind,
                 s.scene_crucible_intensity};
  scene.combined = {s.scene_a_alt, s.bottom_textured_gone};
  scene.colour = s.crucible_tint;
}

velmor::gpu::raster::DrawResult GameHud::redraw(std::span<const std::uint32_t> regs,
                                                const velmor::gpu::MemoryContext& memory,
                                                velmor::gpu::Gpu& gpu, const VertexList& vertices) {
  return patch_redraw(regs, memory, gpu, state_, vertices);
}

std::optional<velmor::gpu::raster::DrawResult> GameHud::take_over(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, const velmor::gpu::raster::DrawVertices& vertices) {
  // Draws issued during a redraw are passed over, which keeps the layer from taking over its own
  // output and recursing.
  if (state_.redraw_in_progress != 0) return std::nullopt;
  const PicaRegs r(regs);
  // Shading starts out empty and is done by the first pass that needs it.
  ChainDraw d{regs, memory, gpu, vertices, std::nullopt};
  if (r.is_top_screen_draw()) return top_chain(r, d);
  return bottom_chain(r, d);
}

// No value means go on with `d.shaded` filled; a result means the chain ends there with it. Since
// the list is kept in `d`, several passes on one draw shade it only once.
std::optional<velmor::gpu::raster::DrawResult> GameHud::shade(ChainDraw& d) {
  if (d.shaded) return std::nullopt;
  // Inputs held for the GPU offer no vertices to work on here, so the chain ends with a false
  // result.
  if (std::holds_alternative<velmor::gpu::raster::DrawVertices::GpuInputs>(d.vertices.source)) {
    return velmor::gpu::raster::DrawResult{false, 0};
  }
  if (d.vertices.count() == 0) return velmor::gpu::raster::DrawResult{true, 0};
  d.shaded = shaded_draw_vertices(d.regs, d.vertices, d.gpu.shading_options);
  if (!d.shaded || d.shaded->empty()) {
    // An empty list is dropped so that a filled `d.shaded` always holds at least one vertex.
    d.shaded.reset();
    return velmor::gpu::raster::DrawResult{true, 0};
  }
  return std::nullopt;
}

std::optional<velmor::gpu::raster::DrawResult> GameHud::run_redraw_pass(Pass pass, ChainDraw& d) {
  if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d)) return end;
  // The pass has three answers: no list lets the chain continue, an empty list swallows the draw,
  // and a filled one is drawn in its place.
  std::optional<VertexList> list = passes_->redraw_pass(pass, d.regs, state_, *d.shaded);
  if (!list) return std::nullopt;
  if (list->empty()) return velmor::gpu::raster::DrawResult{true, 0};
  return redraw(d.regs, d.memory, d.gpu, *list);
}

std::optional<velmor::gpu::raster::DrawResult> GameHud::run_patch(Pass pass, ChainDraw& d) {
  if (std::optional<velmor::gpu::raster::DrawResult> end = shade(d)) return end;
  // Unlike a redraw pass, a patch does its own drawing, so its answer is returned as it is.
  return passes_->patch(pass, d.regs, d.memory, d.gpu, state_, *d.shaded);
}

std::unique_ptr<velmor::gpu::raster::HudLayer> make_game_hud() {
  return std::make_unique<GameHud>();
}

}  // namespace qel::hud
