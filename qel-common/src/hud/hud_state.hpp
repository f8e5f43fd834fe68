// The game HUD's state kept with the layer: the live-option copies, the top-screen target, the
// scene flags with their marks, holds and detectors, the frame-end counters and the deferred
// draws. Bytes are 0 or 1 unless noted; everything starts at zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel-common/src/hud/text_boxes.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

// A draw kept for the frame end: its whole register file and its vertices, already moved into
// the top image.
struct DeferredDraw {
  std::vector<std::uint32_t> regs;
  std::vector<velmor::gpu::shader::OutputVertex> vertices;
};

// A backdrop picture cross-faded at the frame end: the draws queued this frame, the picture
// shown and the one it replaced, each with its alpha.
struct BackdropFade {
  std::vector<DeferredDraw> pending;
  std::optional<std::vector<DeferredDraw>> shown, fading;
  float shown_alpha = 0;
  float fading_alpha = 0;
};

struct HudState {
  // Copied from the live block at each command list and display transfer.
  std::uint8_t screen_passes_off = 0;
  std::array<std::uint8_t, 4> fold_flags{};

  // Set around every redraw: the draw routine then runs no pass.
  std::uint8_t redraw_in_progress = 0;

  // The top-screen image as register words 0x11D, 0x117, 0x11E.
  std::uint32_t top_target_known = 0;
  std::array<std::uint32_t, 3> top_target{};

  // Deferred draws.
  std::vector<DeferredDraw> label_draws, label_draws_kept;
  std::vector<DeferredDraw> panel_draws, panel_draws_kept;
  std::vector<DeferredDraw> lifted_label_draws, lifted_label_draws_kept;
  std::vector<DeferredDraw> unstretch_draws;
  std::uint8_t unstretch_draws_full_logged = 0;
  BackdropFade backdrop_draws_low, backdrop_draws_high;

  std::uint32_t frames_since_right_column = 0;  // saturating
  std::uint8_t panel_hold = 0;                  // frames
  std::uint8_t bottom_image_large = 0;
  std::uint8_t corner_icon_seen = 0;
  std::uint32_t label_tail_seen = 0;
  std::array<float, 2> label_tail_span{};  // lowest and highest row along the 240-pixel axis
  std::uint8_t bottom_hud_marks = 0;       // bits 0, 1: the two bottom HUD elements this frame

  // The scene element passes' text band and icon pair, lowest then highest row along the
  // 400-pixel axis (0 unset), and the crucible gauge's centre row.
  std::array<float, 2> text_band_span{};
  float text_band_end = 0;
  std::array<float, 2> icon_span{};
  float crucible_gauge_centre = 0;

  // Frame-end counters.
  std::uint8_t bottom_drawn = 0;
  std::uint8_t bottom_textured_mark = 0;
  std::uint8_t bottom_textured_hold = 0;
  std::uint8_t bottom_textured_gone = 0;
  std::uint8_t unstretch_hold = 0;
  std::uint8_t unstretch_b_hold = 0;
  std::uint32_t unstretch_warm_index = 0;
  std::uint32_t panel_empty_frames = 0;
  std::uint32_t panel_present_frames = 0;

  // Scene flags in priority order, with their marks and holds.
  std::uint8_t scene_a = 0, scene_a_alt = 0, scene_a_mark = 0, scene_a_alt_mark = 0,
               scene_a_confirm_mark = 0, scene_a_hold = 0;
  std::uint8_t scene_crucible = 0, scene_crucible_intensity = 0, crucible_mark = 0,
               crucible_gauge_seen = 0, crucible_keep_fill = 0, crucible_hold = 0;
  std::uint8_t scene_c = 0, scene_c_mark = 0, scene_c_hold = 0;
  std::uint8_t scene_mode_select = 0, mode_select_seen = 0, mode_select_blocked = 0,
               mode_select_mark = 0, mode_select_alt_mark = 0, mode_select_hold = 0;
  std::uint8_t scene_solo_hub = 0, solo_hub_mark = 0, solo_hub_hold = 0;
  std::uint8_t scene_file_select = 0, file_select_mark = 0, file_select_hold = 0;
  std::uint8_t scene_weapon_select = 0, weapon_select_kind = 0, weapon_select_mark = 0,
               weapon_select_hold = 0;

  // Sequence detectors, 0 idle.
  std::uint8_t file_select_seq = 0, crucible_seq = 0, scene_c_seq = 0, mode_select_seq = 0,
               solo_hub_seq = 0, weapon_seq_a = 0, weapon_seq_b = 0, weapon_seq_c = 0;

  std::uint32_t scene_a_texture = 0;
  std::uint8_t unstretch_mode = 0, unstretch_mode_b = 0, layer_mark = 0, layer_mark_b = 0,
               big_sheet_mark = 0, top_image_mark = 0;
  std::uint32_t unstretch_count = 0;  // saturating
  std::uint8_t unstretch_cap = 0;
  std::uint8_t weapon_strip_mark = 0, weapon_sheet_mark = 0;
  std::uint8_t reset_done = 0;

  // Text lines drawn into the 512 x 128 targets, kept across frames, each with its target's
  // address (0 when never set).
  std::vector<TextBox> text_boxes;
  std::vector<std::uint32_t> text_box_tags;

  // The file-select shrink byte the frame end hands on to the front end.
  std::uint8_t shrink_all_handed = 0;

  // Bytes of the draw patches that scene detection clears.
  std::uint8_t weapon_panel_shown = 0, weapon_list_active = 0, weapon_list_narrow = 0,
               crucible_started = 0;
  std::uint32_t crucible_buffer = 0;  // the colour buffer's word 0x11D of the first strip

  // The top-screen patches' fields, kept from frame to frame: the intensity strip's dissolve,
  // the tint the front end reads and the badge's shift; the weapon list's offsets.
  std::uint8_t crucible_from = 0, crucible_to = 0;
  float crucible_fade = 0;
  std::array<float, 3> crucible_tint{};
  float crucible_badge_shift = 0;
  float weapon_panel_offset = 0;
  float weapon_list_scroll = 0;
  // A full-height backdrop of the first weapon sub-screen was drawn this bottom frame.
  std::uint8_t weapon_select_big_backdrop = 0;

  // Any of the seven scene flags that gate the passes.
  [[nodiscard]] bool any_scene() const {
    return scene_a != 0 || scene_crucible != 0 || scene_c != 0 || scene_mode_select != 0 ||
           scene_solo_hub != 0 || scene_file_select != 0 || scene_weapon_select != 0;
  }
};

}  // namespace qel::hud
