// The scene detectors and the frame-end scene rules.
#include "qel-common/src/hud/scene_detection.hpp"

#include <algorithm>
#include <cstdint>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/scene_observations.hpp"

namespace qel::hud {
namespace {

// Also the limit for the crucible and mode select, which count their frames without calling hold.
constexpr std::uint8_t HELD_FRAMES = 3;
// The upper text band places the icon pair only when it is taller than this.
constexpr float TEXT_BAND_MIN_SPAN = 20;

// Stops at 255, so a long count cannot wrap to 0 and fall back under the limit it is compared
// with.
void saturating_bump(std::uint8_t& counter) {
  if (counter < 255) ++counter;
}

// Leaves crucible_mark alone. Detectors call this on their first texture, and a mark already set
// this frame can still bring the crucible back at the frame end if the gauge was seen.
void clear_crucible(HudState& s) {
  s.scene_crucible = 0;
  s.scene_crucible_intensity = 0;
}

// The crucible with its started fade, buffer and hold.
void end_crucible(HudState& s) {
  clear_crucible(s);
  s.crucible_started = 0;
  s.crucible_buffer = 0;
  s.crucible_hold = 0;
}

void clear_weapon_list(HudState& s) {
  s.weapon_list_active = 0;
  s.weapon_list_narrow = 0;
}

enum class Scene : std::uint8_t { crucible, c, mode_select, solo_hub, file_select, weapon_select };

// A detector that completes switches every other scene off.
void switch_off_all_but(HudState& s, Scene kept) {
  if (kept != Scene::crucible) clear_crucible(s);
  if (kept != Scene::c) s.scene_c = 0;
  // mode_select_seen goes with the scene flag, because bottom_side takes either one as grounds for
  // turning mode select on again.
  if (kept != Scene::mode_select) {
    s.scene_mode_select = 0;
    s.mode_select_seen = 0;
  }
  if (kept != Scene::solo_hub) s.scene_solo_hub = 0;
  if (kept != Scene::file_select) s.scene_file_select = 0;
  if (kept != Scene::weapon_select) s.scene_weapon_select = 0;
}

// Everything detection keeps, as while fold flag 1 is set.
void reset_detection(HudState& s) {
  // Copied out first, because assigning fresh overwrites s. A HudState field that is neither
  // copied here nor moved into fresh returns to its default, so a new field that must outlive the
  // fold has to join one of the two lists.
  const std::array<std::uint8_t, 4> fold = s.fold_flags;
  const std::uint8_t passes_off = s.screen_passes_off;
  const std::uint8_t redraw = s.redraw_in_progress;
  const std::uint8_t reset_done = s.reset_done;
  const std::uint32_t known = s.top_target_known;
  const std::array<std::uint32_t, 3> target = s.top_target;
  HudState fresh;
  // The deferred draws other than the unstretched ones belong to the frame end.
  fresh.label_draws = std::move(s.label_draws);
  fresh.label_draws_kept = std::move(s.label_draws_kept);
  fresh.panel_draws = std::move(s.panel_draws);
  fresh.panel_draws_kept = std::move(s.panel_draws_kept);
  fresh.lifted_label_draws = std::move(s.lifted_label_draws);
  fresh.lifted_label_draws_kept = std::move(s.lifted_label_draws_kept);
  fresh.backdrop_draws_low = std::move(s.backdrop_draws_low);
  fresh.backdrop_draws_high = std::move(s.backdrop_draws_high);
  fresh.frames_since_right_column = s.frames_since_right_column;
  fresh.panel_hold = s.panel_hold;
  fresh.bottom_image_large = s.bottom_image_large;
  fresh.corner_icon_seen = s.corner_icon_seen;
  fresh.label_tail_seen = s.label_tail_seen;
  fresh.label_tail_span = s.label_tail_span;
  fresh.bottom_drawn = s.bottom_drawn;
  fresh.bottom_textured_mark = s.bottom_textured_mark;
  fresh.bottom_textured_hold = s.bottom_textured_hold;
  fresh.bottom_textured_gone = s.bottom_textured_gone;
  fresh.panel_empty_frames = s.panel_empty_frames;
  fresh.panel_present_frames = s.panel_present_frames;
  s = std::move(fresh);
  s.fold_flags = fold;
  s.screen_passes_off = passes_off;
  s.redraw_in_progress = redraw;
  s.reset_done = reset_done;
  s.top_target_known = known;
  s.top_target = target;
}

void complete_file_select(HudState& s) {
  s.file_select_seq = 4;
  s.file_select_hold = 0;
  s.file_select_mark = 1;
  s.scene_file_select = 1;
  // Ends the unstretch mode at once, so the test of unstretch_mode that follows file_select_step
  // in note_hud_draw_kind lets this same draw go on to the other detectors.
  reset_unstretch_state(s);
  switch_off_all_but(s, Scene::file_select);
  s.weapon_panel_shown = 0;
  s.weapon_sheet_mark = 0;
  clear_weapon_list(s);
  s.corner_icon_seen = 1;
}

void file_select_step(const PicaRegs& r, HudState& s) {
  // The state runs 1, 2, 3, 4. The 64 x 8 texture may repeat in state 3, the 64 x 64 one restarts
  // from 1 in whatever state, and other textures give 0. Untextured draws do not reach this
  // function, so they do not break the sequence.
  std::uint8_t& q = s.file_select_seq;
  if (r.texture_is(64, 64, TEX_ETC1)) {
    q = 1;
    clear_crucible(s);
  } else if (q == 1 && r.texture_is(8, 16, TEX_L4)) {
    q = 2;
  } else if ((q == 2 || q == 3) && r.texture_is(64, 8, TEX_RGB565)) {
    q = 3;
  } else if (q == 3 && r.texture_is(512, 256, TEX_L4)) {
    complete_file_select(s);
  } else {
    q = 0;
  }
}

void crucible_step(const PicaRegs& r, HudState& s) {
  // Unlike file select, an untextured top draw in between breaks this sequence, since reset_path
  // zeroes crucible_seq. Completion turns the intensity on at once; the frame end takes it away
  // again if the gauge was not seen.
  std::uint8_t& q = s.crucible_seq;
  if (r.texture_is(128, 64, TEX_ETC1)) {
    q = 1;
  } else if (q == 1 && r.texture_is(64, 64, TEX_LA4)) {
    q = 2;
  } else if (q == 2 && r.texture_is(256, 256, TEX_L4)) {
    q = 3;
    s.crucible_hold = 0;
    s.crucible_mark = 1;
    s.scene_crucible = 1;
    s.scene_crucible_intensity = 1;
    switch_off_all_but(s, Scene::crucible);
    s.weapon_panel_shown = 0;
    clear_weapon_list(s);
  } else {
    q = 0;
  }
}

void scene_c_step(const PicaRegs& r, HudState& s) {
  std::uint8_t& q = s.scene_c_seq;
  // The same texture opens weapon_a_step, so both sequences start here and the next texture
  // decides which one goes on.
  if (r.texture_is(512, 256, TEX_ETC1)) {
    q = 1;
    clear_crucible(s);
  } else if (q == 1 && r.texture_is(128, 128, TEX_ETC1A4)) {
    q = 2;
  } else if (q == 2 && r.texture_is(32, 32, TEX_LA4)) {
    q = 2;
  } else if (q == 2 && r.texture_is(256, 64, TEX_ETC1)) {
    q = 3;
    s.scene_c_hold = 0;
    s.scene_c_mark = 1;
    s.scene_c = 1;
    switch_off_all_but(s, Scene::c);
  } else {
    q = 0;
  }
}

// Answers whether the draw took the plain path (the detector gave 4, 5 or 0).
bool mode_select_step(const PicaRegs& r, HudState& s) {
  std::uint8_t& q = s.mode_select_seq;
  if (r.texture_is(256, 32, TEX_ETC1)) {
    q = 1;
    clear_crucible(s);
    return false;
  }
  const bool sheet = r.texture_is(256, 256, TEX_L4);
  // States 4 and 5 count the draws since the opening texture, so the sheet must be one of the next
  // three. Two other draws give 1, 4, 5 and the sheet then gives 2; a third other draw gives 0.
  if (q == 1 || q == 4 || q == 5) {
    q = sheet ? 2 : (q == 1 ? 4 : (q == 4 ? 5 : 0));
  } else if (q == 2 && sheet) {
    q = 2;
  } else if (q == 2 && r.texture_is(32, 8, TEX_RGB565)) {
    q = 3;
    // Set even when blocked, so that the 256 x 256 RGBA4 image on the bottom screen can still lift
    // the block and turn the scene on.
    s.mode_select_mark = 1;
    s.mode_select_seen = 1;
    if (s.mode_select_blocked == 0) {
      s.scene_mode_select = 1;
      s.mode_select_hold = 0;
      switch_off_all_but(s, Scene::mode_select);
      s.weapon_panel_shown = 0;
    }
    s.corner_icon_seen = 1;
    return false;
  } else {
    q = 0;
  }
  return q == 4 || q == 5 || q == 0;
}

void complete_solo_hub(HudState& s) {
  s.solo_hub_seq = 3;
  s.solo_hub_hold = 0;
  s.scene_solo_hub = 1;
  s.solo_hub_mark = 1;
  switch_off_all_but(s, Scene::solo_hub);
  s.weapon_panel_shown = 0;
  s.corner_icon_seen = 1;
}

void solo_hub_step(const PicaRegs& r, HudState& s, bool plain) {
  // Two routes complete this. The 16 x 32 texture gives 1, tiles give 2, then the 128 x 128 sheet
  // or more tiles finish. Tiles without that opening give 4 and the next tiles finish, with one
  // 128 x 128 sheet allowed between them as state 5.
  std::uint8_t& q = s.solo_hub_seq;
  const bool tiles = plain && r.texture_is(64, 64, TEX_RGBA4);
  if (plain && r.texture_is(16, 32, TEX_RGB565)) {
    q = 1;
    clear_crucible(s);
    return;
  }
  if (tiles && q == 1) {
    q = 2;
    return;
  }
  if (r.texture_is(128, 128, TEX_L4) && (q == 2 || q == 4)) {
    if (q == 2) {
      complete_solo_hub(s);
    } else {
      q = 5;
    }
  } else if (tiles && (q == 2 || q == 4 || q == 5)) {
    complete_solo_hub(s);
  } else if (tiles && q != 1) {
    // A file select or crucible mark of this frame keeps the route from tiles alone from starting.
    // The route through the 16 x 32 texture is not held back by them.
    q = s.file_select_mark == 0 && s.crucible_mark == 0 ? 4 : 0;
  } else {
    q = 0;
  }
}

void complete_weapon(HudState& s, std::uint8_t kind) {
  // The mark carries the kind, 1 to 4, so that the frame end can copy it to weapon_select_kind. A
  // caller that needs the previous kind must read it before this call.
  s.weapon_select_mark = kind;
  s.weapon_select_kind = kind;
  s.weapon_select_hold = 0;
  s.scene_weapon_select = 1;
  s.weapon_panel_shown = 0;
  switch_off_all_but(s, Scene::weapon_select);
  s.corner_icon_seen = 1;
}

// Answers whether weapon_seq_a completed.
bool weapon_a_step(const PicaRegs& r, HudState& s) {
  std::uint8_t& q = s.weapon_seq_a;
  if (r.texture_is(512, 256, TEX_ETC1)) {
    q = 1;
    s.weapon_panel_shown = 0;
    clear_crucible(s);
  } else if (q == 1 && r.texture_is(256, 128, TEX_LA4)) {
    q = 2;
    complete_weapon(s, 1);
    return true;
  } else if (q == 1 && r.texture_is(128, 128, TEX_L4)) {
    q = 2;
    complete_weapon(s, 2);
    return true;
  } else {
    q = 0;
  }
  return false;
}

void weapon_b_step(const PicaRegs& r, HudState& s, bool a_completed) {
  std::uint8_t& q = s.weapon_seq_b;
  // Word 0x82 holds the width in its high half and the height in its low half, so one comparison
  // asks for 256 x 256. Within that size the format decides: L4 arms and may repeat, ETC1 right
  // after it completes kind 3.
  if (a_completed || !r.texture0_enabled() || r.word(0x82) != (256U << 16 | 256U)) {
    q = 0;
  } else if (r.word(0x8E) == TEX_L4) {
    q = 1;
  } else if (q == 1 && r.word(0x8E) == TEX_ETC1) {
    q = 2;
    complete_weapon(s, 3);
    // Arms weapon_c_step, whose state becomes 1 on this same ETC1 draw. A 128 x 64 L4 draw next,
    // even after a frame end, then completes kind 4.
    s.weapon_sheet_mark = 1;
    clear_weapon_list(s);
  } else {
    q = 0;
  }
}

// What is left to do for the draw. Step5 goes on to the big sheet test and then scene_a_step,
// Step7 skips the sheet test, which an ETC1 draw cannot pass, and AddressCheck runs address_check
// alone.
enum class After : std::uint8_t { Step5, Step7, AddressCheck };

After weapon_c_step(const PicaRegs& r, HudState& s) {
  std::uint8_t& q = s.weapon_seq_c;
  if (r.texture0_enabled() && r.word(0x8E) == TEX_ETC1) {
    q = 1;
    // The 256 x 16 sheet's address is what arms scene_a from a cleared state.
    return r.word(0x82) == (256U << 16 | 16U) ? After::AddressCheck : After::Step7;
  }
  if (q == 1 && r.texture_is(128, 64, TEX_L4)) {
    q = 2;
    if (s.weapon_sheet_mark == 1) {
      // Read before complete_weapon overwrites the kind: the list is cleared on entering kind 4
      // and kept when kind 4 completes again.
      if (s.weapon_select_kind != 4) clear_weapon_list(s);
      complete_weapon(s, 4);
    }
  } else {
    q = 0;
  }
  return After::Step5;
}

void sheet_step(const PicaRegs& r, HudState& s) {
  s.big_sheet_mark = 1;
  s.unstretch_mode = 1;
  s.unstretch_mode_b = 0;
  s.layer_mark_b = 0;
  // Clears the low 16 bits and keeps the high ones: 0x12345 becomes 0x10000.
  s.unstretch_count &= ~0xFFFFU;
  s.top_image_mark = 1;
  s.scene_mode_select = 0;
  s.mode_select_seen = 0;
  s.scene_solo_hub = 0;
  s.scene_file_select = 0;
  s.top_target_known = 1;
  s.top_target = {r.word(0x11D), r.word(0x117), r.word(0x11E)};
}

void address_check(const PicaRegs& r, HudState& s) {
  const std::uint32_t address = r.word(0x85);
  if (address == 0) return;
  // The frame's first address is the reference, and a different one later marks scene_a: 0x2000,
  // 0x2000, 0x3000 marks on the third draw. The frame end zeroes the reference, so addresses from
  // different frames are not compared.
  if (s.scene_a_texture == 0) {
    s.scene_a_texture = address;
    return;
  }
  if (address == s.scene_a_texture) return;
  s.scene_a_mark = 1;
  if (s.scene_a_alt == 0) {
    s.scene_a = 1;
    s.scene_a_hold = 0;
  }
}

void scene_a_step(const PicaRegs& r, HudState& s) {
  if (s.scene_a_mark == 0) return;
  if (r.texture_is(256, 128, TEX_ETC1A4)) {
    s.scene_a_alt_mark = 1;
  } else if (r.texture_is(64, 64, TEX_RGB565)) {
    s.scene_a_confirm_mark = 1;
    s.scene_a = 1;
    s.scene_a_alt = 0;
    s.scene_a_hold = 0;
  }
}

void reset_path(const PicaRegs& r, HudState& s) {
  // file_select_seq is not zeroed here, because untextured draws take this path and must not break
  // file select.
  s.crucible_seq = 0;
  s.scene_c_seq = 0;
  s.mode_select_seq = 0;
  s.solo_hub_seq = 0;
  s.weapon_seq_a = 0;
  s.weapon_seq_b = 0;
  s.weapon_seq_c = 0;
  // Tested before unstretch_mode, so that a sheet drawn while already unstretched still records
  // the new top target. The scene_a evidence, by contrast, is not gathered while unstretched.
  if (r.texture0_enabled() && r.texture_is(512, 512, TEX_LA4)) {
    sheet_step(r, s);
  } else if (s.unstretch_mode != 0) {
    return;
  } else if (r.texture_is(256, 16, TEX_ETC1)) {
    address_check(r, s);
  } else {
    scene_a_step(r, s);
  }
}

bool unstretch_layer(const PicaRegs& r) {
  return r.draws_bottom_textured() &&
         (r.texture_is(128, 256, TEX_ETC1) || r.texture_is(256, 128, TEX_ETC1));
}

void bottom_side(const PicaRegs& r, HudState& s) {
  if (s.unstretch_mode != 0 && unstretch_layer(r)) {
    s.layer_mark = 1;
    s.top_image_mark = 1;
    if (s.unstretch_count < 0xFFFFFFFF) ++s.unstretch_count;
    // The count is raised before this comparison. With the cap set, 15 becomes 16 and the draws
    // are released, while 16 becomes 17 and they are kept. Without the cap each layer draw
    // releases them.
    if (!(s.unstretch_count > 16 && s.unstretch_cap != 0)) s.unstretch_draws.clear();
    return;
  }
  if (s.unstretch_mode_b != 0 && unstretch_layer(r)) {
    s.layer_mark_b = 1;
    s.top_image_mark = 1;
    return;
  }
  if (!r.draws_bottom_textured()) {
    if (!r.targets_bottom_screen()) s.layer_mark = 0;
    return;
  }
  if (s.scene_crucible != 0 && r.texture_is(128, 128, TEX_ETC1)) s.crucible_keep_fill = 1;
  if (s.fold_flags[1] != 0) return;
  // Turns mode select on in spite of a block and lifts the block. mode_select_seen keeps this
  // possible in later frames, when the mark has already been cleared.
  if (r.texture_is(256, 256, TEX_RGBA4) &&
      (s.mode_select_mark != 0 || s.mode_select_seen != 0 || s.scene_mode_select == 1)) {
    s.mode_select_alt_mark = 1;
    s.mode_select_blocked = 0;
    s.scene_mode_select = 1;
    s.mode_select_hold = 0;
    s.scene_solo_hub = 0;
    s.weapon_strip_mark = 0;
    s.weapon_sheet_mark = 0;
  } else if (s.scene_mode_select == 0) {
    // The strip and then the 256 x 64 image arm kind 4 without kind 3 coming first. Other draws
    // may come between them, since weapon_strip_mark is a flag and not a sequence state.
    if (r.texture_is(64, 64, TEX_ETC1)) {
      s.weapon_strip_mark = 1;
    } else if (s.weapon_strip_mark == 1 && r.texture_is(256, 64, TEX_RGBA4)) {
      s.weapon_sheet_mark = 1;
    }
  }
}

// A flag without its mark this frame: cleared on the `frames`-th such frame.
void hold(std::uint8_t& flag, std::uint8_t& held, std::uint8_t frames = HELD_FRAMES) {
  // With 3 frames, held goes 1, 2, 3 and the flag drops at the third frame end. Callers zero held
  // when they see a mark, which gives the scene its full time again.
  if (flag == 0) return;
  saturating_bump(held);
  if (held >= frames) {
    flag = 0;
    held = 0;
  }
}

}  // namespace

void reset_unstretch_state(HudState& s) {
  // top_target and top_target_known are not part of this and outlive the reset.
  s.unstretch_count = 0;
  s.unstretch_hold = 0;
  s.unstretch_b_hold = 0;
  s.unstretch_warm_index = 0;
  s.layer_mark = 0;
  s.big_sheet_mark = 0;
  s.unstretch_mode = 0;
  s.unstretch_mode_b = 0;
  s.layer_mark_b = 0;
  s.unstretch_cap = 0;
  s.top_image_mark = 0;
  s.unstretch_draws.clear();
}

void note_hud_draw_kind(const PicaRegs& r, HudState& s) {
  if (s.fold_flags[1] != 0) {
    // The latch makes the reset run on the first draw under the fold and not on the later ones. It
    // must be set before the call, because reset_detection carries over the value it finds.
    if (s.reset_done == 0) {
      s.reset_done = 1;
      reset_detection(s);
    }
    return;
  }
  s.reset_done = 0;
  if (!r.is_top_screen_draw()) {
    bottom_side(r, s);
    return;
  }
  s.layer_mark = 0;
  // While scene_a is on, the sequences are held at zero by top draws, and just the big sheet and
  // the scene_a evidence are still read.
  if (s.scene_a != 0) {
    if (r.texture0_enabled()) s.file_select_seq = 0;
    reset_path(r, s);
    return;
  }
  if (!r.texture0_enabled()) {
    reset_path(r, s);
    return;
  }
  // Must come before the unstretch test: file select is the one sequence still followed while
  // unstretched, and its completion ends that mode.
  file_select_step(r, s);
  if (s.unstretch_mode != 0) {
    reset_path(r, s);
    return;
  }
  // The detectors all see the draw because they share textures: 256 x 256 L4 closes the crucible,
  // is the mode select sheet and arms weapon_b_step.
  crucible_step(r, s);
  scene_c_step(r, s);
  const bool plain = mode_select_step(r, s);
  solo_hub_step(r, s, plain);
  const bool a_completed = weapon_a_step(r, s);
  weapon_b_step(r, s, a_completed);
  switch (weapon_c_step(r, s)) {
    case After::AddressCheck:
      address_check(r, s);
      return;
    case After::Step7:
      scene_a_step(r, s);
      return;
    case After::Step5:
      break;
  }
  if (r.texture_is(512, 512, TEX_LA4)) {
    sheet_step(r, s);
    return;
  }
  scene_a_step(r, s);
}

void age_scene_flags(HudState& s, velmor::gpu::raster::SceneObservations& scene) {
  // 1. scene_a: the second frame without its mark clears it.
  if (s.fold_flags[1] != 0) {
    s.scene_a = 0;
    s.scene_a_alt = 0;
    s.scene_a_hold = 0;
  } else if (s.scene_a_mark != 0) {
    // After a marked frame exactly one of the two flags is set. The alternative wins unless a 64 x
    // 64 RGB565 draw confirmed scene_a in the same frame.
    s.scene_a_alt =
        static_cast<std::uint8_t>(s.scene_a_alt_mark != 0 && s.scene_a_confirm_mark == 0);
    s.scene_a = static_cast<std::uint8_t>(s.scene_a_alt == 0);
    s.scene_a_hold = 0;
  } else if (s.scene_a != 0 || s.scene_a_alt != 0) {
    saturating_bump(s.scene_a_hold);
    if (s.scene_a_hold >= 2) {
      s.scene_a = 0;
      s.scene_a_alt = 0;
      s.scene_a_hold = 0;
    }
  }
  s.scene_a_mark = s.scene_a_alt_mark = s.scene_a_confirm_mark = 0;

  // 2. The crucible.
  if (s.scene_a != 0 || s.fold_flags[1] != 0 || s.unstretch_mode != 0) {
    end_crucible(s);
  } else if (s.crucible_mark != 0) {
    if (s.crucible_gauge_seen != 0) {
      s.scene_crucible = 1;
      s.scene_crucible_intensity = 1;
    } else {
      s.scene_crucible_intensity = 0;
    }
    s.crucible_hold = 0;
  } else if (s.crucible_keep_fill != 0 && s.scene_crucible != 0) {
    // The bottom image pauses the hold without zeroing it: a hold of 2 stays 2, and the next frame
    // with neither mark nor image ends the crucible.
    s.scene_crucible_intensity = 0;
  } else if (s.scene_crucible != 0) {
    saturating_bump(s.crucible_hold);
    if (s.crucible_hold >= HELD_FRAMES) end_crucible(s);
  }
  s.crucible_mark = s.crucible_gauge_seen = s.crucible_keep_fill = 0;

  // The text band of the frame: its end to the front end, a tall enough upper band to the next
  // frame's icon pair.
  if (s.text_band_end > 0) scene.values[0] = s.text_band_end;
  // Strictly greater: 40 to 60 is exactly 20 and leaves icon_span as it was, 30 to 80 replaces it.
  if (s.text_band_span[1] > s.text_band_span[0] + TEXT_BAND_MIN_SPAN)
    s.icon_span = s.text_band_span;
  s.text_band_end = 0;
  s.text_band_span = {};

  // 3. scene_c.
  if (s.scene_a != 0 || s.scene_crucible != 0 || s.unstretch_mode != 0) {
    s.scene_c = 0;
    s.scene_c_hold = 0;
  } else if (s.scene_c_mark != 0) {
    s.scene_c = 1;
    s.scene_c_hold = 0;
  } else {
    hold(s.scene_c, s.scene_c_hold);
  }
  s.scene_c_mark = 0;

  // 4. Sequences complete within a frame; the last weapon detector spans frame ends.
  s.crucible_seq = s.scene_c_seq = s.mode_select_seq = s.solo_hub_seq = s.file_select_seq = 0;
  s.weapon_seq_a = s.weapon_seq_b = 0;

  // 5. The menu screens, each above the next.
  const bool higher =
      s.scene_a != 0 || s.scene_crucible != 0 || s.scene_c != 0 || s.unstretch_mode != 0;
  if (higher) {
    // The holds, the block and the weapon kind go too, so that no old count carries over to the
    // time after the higher scene.
    s.scene_mode_select = s.scene_solo_hub = s.scene_file_select = s.scene_weapon_select = 0;
    s.mode_select_seen = s.mode_select_blocked = s.weapon_select_kind = 0;
    s.mode_select_hold = s.solo_hub_hold = s.file_select_hold = s.weapon_select_hold = 0;
  } else {
    if (s.solo_hub_mark != 0) {
      s.scene_mode_select = s.mode_select_seen = s.mode_select_hold = 0;
      if (s.file_select_mark != 0) {
        s.scene_file_select = 1;
        s.file_select_hold = 0;
        s.scene_solo_hub = 0;
      } else {
        s.scene_solo_hub = 1;
        s.solo_hub_hold = 0;
      }
    } else if (s.file_select_mark != 0) {
      s.scene_mode_select = 0;
      s.scene_file_select = 1;
      s.file_select_hold = 0;
      s.scene_solo_hub = 0;
    } else if (s.mode_select_alt_mark != 0) {
      s.scene_mode_select = 1;
      s.mode_select_hold = 0;
      s.scene_solo_hub = 0;
      s.scene_file_select = 0;
    } else {
      if (s.scene_mode_select != 0) {
        // This also runs in the frame that completed the sequence, where the hold was zeroed while
        // drawing. That frame end counts 1, the next 2 and the one after 3, which clears the
        // scene. It is written out because mode_select_seen must go as well.
        saturating_bump(s.mode_select_hold);
        if (s.mode_select_hold >= HELD_FRAMES) {
          s.scene_mode_select = 0;
          s.mode_select_seen = 0;
          s.mode_select_hold = 0;
          if (s.mode_select_mark != 0) s.mode_select_blocked = 1;
        }
      }
      // A lower scene goes off at once under a higher one; its hold counts just when nothing above
      // it is on.
      if (s.scene_mode_select != 0) {
        s.scene_solo_hub = 0;
      } else {
        hold(s.scene_solo_hub, s.solo_hub_hold);
      }
      if (s.scene_solo_hub != 0) {
        s.scene_file_select = 0;
      } else {
        hold(s.scene_file_select, s.file_select_hold);
      }
    }
    if (s.scene_mode_select != 0 || s.scene_solo_hub != 0 || s.scene_file_select != 0) {
      s.scene_weapon_select = 0;
    } else if (s.weapon_select_mark != 0) {
      s.scene_weapon_select = 1;
      s.weapon_select_kind = s.weapon_select_mark;
      s.weapon_select_hold = 0;
    } else {
      hold(s.scene_weapon_select, s.weapon_select_hold);
    }
  }
  s.solo_hub_mark = s.file_select_mark = s.mode_select_mark = s.mode_select_alt_mark = 0;
  s.weapon_select_mark = 0;
  s.scene_a_texture = 0;
}

}  // namespace qel::hud
