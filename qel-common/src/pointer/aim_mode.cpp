// The aim-mode tick and the capture decision.
#include "qel-common/src/pointer/aim_mode.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qel-common/src/pointer/game_scene.hpp"
#include "velmor-gpu/src/screen_layout.hpp"

namespace qel::pointer {
namespace {

using velmor::gpu::LayoutKind;

// A refresh pulse sets quiet_frames to 0 and the count has to stay below this limit, so the
// pulse's own frame and the 15 after it count as recent.
constexpr std::uint32_t RECENT_FRAMES = 16;
constexpr float NO_ANCHOR_X = 302.0F;
constexpr float NO_HUD_WIDTH = 237.4F;
constexpr float HUD_WIDTH_MIN = 16.0F;
constexpr float HUD_WIDTH_MAX = 304.0F;
constexpr float WIDTH_CHANGE = 0.04F;
constexpr std::uint8_t WIDTH_HOLD_FRAMES = 30;
constexpr float FADE_UP = 0.16F;
constexpr float FADE_DOWN = 0.035F;
constexpr float FADE_LOW = 0.48F;

// Stops at NEVER instead of wrapping to 0, because 0 means that the event happened in this frame:
// a wrapped frames_since_mode would put the game back in battle.
void count_up(std::uint32_t& counter) {
  if (counter != NEVER) ++counter;
}

void flip(std::uint8_t& bit) {
  bit = bit != 0 ? 0 : 1;
}

std::uint8_t kind(LayoutKind k) {
  return static_cast<std::uint8_t>(k);
}

}  // namespace

// Has to run before update_pointer_capture in a frame: it takes the pulses, advances quiet_frames
// and stores the scene, and the capture decision builds on that state and on the returned record.
// Within the tick, idle and in_battle must be settled before the toggles are applied, and the
// toggles before captured is worked out.
TickResult AimModeState::tick(ScreenFlags& flags, velmor::memory::GuestMemory& memory,
                              std::uint32_t mode_report, bool toggle_request) {
  // 1. The scene and its class.
  const bool refresh = flags.take(Flag::refresh_pulse);
  const std::optional<std::uint8_t> scene = read_game_scene(memory);
  bool changed = false;
  if (scene) {
    // Compared before last_scene is overwritten. With no menu up last_scene stays, so a menu that
    // closes and reopens in the same class reports no change.
    changed = scene_class(*scene) != scene_class(last_scene);
    last_scene = *scene;
  }

  // 2. In battle while reports or activity keep coming.
  const bool activity = flags.take(Flag::activity_pulse);
  if (mode_report != 0 || activity) {
    frames_since_mode = 0;
  } else {
    count_up(frames_since_mode);
  }
  const bool in_battle = frames_since_mode < BATTLE_FRAMES;
  // From here on idle can only be withdrawn. Outside battle it stays true while flag_f or one of
  // the screen flags tested below is on, or while a refresh is recent.
  bool idle = !in_battle;

  // 3. Screen activity.
  const bool toggle = flags.take(Flag::toggle_pulse);
  const bool flag_f = flags.on(Flag::flag_f);
  bool idle_check = true;
  if (!flag_f || in_battle) {
    if (!in_battle && refresh) {
      quiet_frames = 0;
    } else {
      count_up(quiet_frames);
    }
    idle_check = in_battle || quiet_frames >= RECENT_FRAMES;
  } else {
    quiet_frames = NEVER;
  }
  if (idle_check) {
    const bool screens = flags.on(Flag::flag_a) || flags.on(Flag::flag_b) ||
                         flags.on(Flag::flag_c) || flags.on(Flag::flag_d) ||
                         flags.on(Flag::flag_e) || flags.on(Flag::flag_h);
    if (!screens && (!flag_f || in_battle)) idle = false;
  }

  // 4-5.
  const bool aim_active = mode_report != 0 || (mode_seen != 0 && (in_battle || !toggle) && !idle);
  // True in a battle known from activity pulses alone, with no mode report now or remembered.
  // Requests then flip battle_toggle and leave look_toggle as it was; battle_toggle goes back to 0
  // as soon as this is false.
  const bool keep_battle = !aim_active && in_battle;
  if (!scene && !idle) pointer_free = 0;
  if (!keep_battle) battle_toggle = 0;

  // 6. The toggles.
  std::uint8_t& capture = keep_battle ? battle_toggle : look_toggle;
  const auto apply_request = [&] {
    if (!toggle_request) return;
    flip(scene || idle ? pointer_free : capture);
  };
  // Ends a remembered mode report and releases the pointer by setting look_toggle to 1. Without
  // the mode_seen test a later call would overwrite a look_toggle the user has flipped since.
  const auto answer_report = [&] {
    if (mode_seen == 0) return;
    mode_seen = 0;
    look_toggle = 1;
  };
  if (mode_report != 0 && mode_seen == 0) {
    mode_seen = 1;
    // Comes before the request, so a request in the very frame of the first report still counts:
    // look_toggle goes to 0, then to 1, and the pointer is not captured.
    look_toggle = 0;
    apply_request();
  } else if (!in_battle && toggle) {
    answer_report();
    apply_request();
  } else if (!idle) {
    if (toggle_request) flip(scene ? pointer_free : capture);
  } else {
    answer_report();
    if (toggle_request) flip(pointer_free);
  }

  // 7-8.
  const bool toggle_value = capture != 0;
  const bool captured = !scene && !idle && !toggle_value;
  flags.set(Flag::pointer_free, pointer_free != 0);
  flags.set(Flag::pointer_captured, captured);
  flags.set(Flag::in_battle, in_battle);
  flags.set(Flag::aim_active, aim_active);
  flags.set(Flag::scene_known, scene.has_value());
  return {.refresh_taken = refresh,
          .scene_known = scene.has_value(),
          .in_battle = in_battle,
          .aim_active = aim_active,
          .toggle_value = toggle_value,
          .pointer_captured = captured,
          .scene_changed = changed};
}

CaptureDecision update_pointer_capture(AimModeState& state, const ScreenFlags& flags,
                                       velmor::memory::GuestMemory& memory, const TickResult& input,
                                       bool region_hit, bool auto_layout) {
  const bool force = input.in_battle != 0;
  CaptureDecision out;

  // 1-2. Recent screen activity.
  if (flags.on(Flag::refresh_pulse) && !force) state.quiet_frames = 0;
  const bool quiet = !flags.on(Flag::flag_f) || force;
  if (quiet) {
    state.screen_recent = !force && state.quiet_frames < RECENT_FRAMES;
  } else {
    // Set to the limit so that flag_f going off does not look like a recent refresh.
    state.quiet_frames = NEVER;
    state.screen_recent = 0;
  }
  const bool recent = state.screen_recent != 0;

  // 3. The first screen flag that holds.
  enum class Held : std::uint8_t { none, a, b, c, e, d, h };
  // The flags are tested in a fixed order, e before d, and the first one on wins. The result also
  // drives the anchor, item count and HUD steps below, even when a menu scene has decided the
  // layout.
  Held held = Held::none;
  if (!force && !recent) {
    if (flags.on(Flag::flag_a)) {
      held = Held::a;
    } else if (flags.on(Flag::flag_b)) {
      held = Held::b;
    } else if (flags.on(Flag::flag_c)) {
      held = Held::c;
    } else if (flags.on(Flag::flag_e)) {
      held = Held::e;
    } else if (flags.on(Flag::flag_d)) {
      held = Held::d;
    } else if (flags.on(Flag::flag_h)) {
      held = Held::h;
    }
  }
  const auto game = [&](LayoutKind k) {
    return auto_layout && state.pointer_free == 0 ? kind(k) : kind(LayoutKind::LargeTop);
  };

  // 4-5. The layout kind.
  std::uint8_t chosen = 0;
  bool file_screen = false;
  const std::optional<std::uint8_t> scene =
      input.scene_known != 0 ? read_game_scene(memory) : std::nullopt;
  if (scene) {
    chosen = game(LayoutKind::Pause);
    out.menu_scene_used = true;
    // The tick has already stored the scene it read, so this comparison finds just a change since
    // then; scene_changed brings in the one the tick saw.
    out.refresh = scene_class(*scene) != scene_class(state.last_scene) || input.scene_changed != 0;
    state.last_scene = *scene;
    out.menu_scene = *scene;
    out.touch_scene = state.scene_hold != 0 ? HELD_TOUCH_SCENE : *scene;
    out.item_valid = true;
  } else {
    switch (held) {
      case Held::a:
        chosen = game(LayoutKind::Fuse);
        break;
      case Held::b:
        chosen = game(LayoutKind::WardensCrucible);
        break;
      case Held::c:
        chosen = game(LayoutKind::ChapterSelect);
        break;
      case Held::e:
        chosen = game(LayoutKind::SoloHub);
        break;
      case Held::d:
        chosen = game(LayoutKind::ModeSelect);
        break;
      case Held::h:
        chosen = game(LayoutKind::WeaponSelect);
        break;
      case Held::none:
        if (!quiet) {
          chosen = game(LayoutKind::FileSelect);
          // With the pointer free or auto_layout off the choice is LargeTop, and then prompt_seen
          // must stay off.
          file_screen = chosen == kind(LayoutKind::FileSelect);
        } else if (recent) {
          chosen = state.pointer_free != 0 ? kind(LayoutKind::LargeTop) : kind(LayoutKind::TopOnly);
        } else if (input.toggle_value != 0) {
          chosen = flags.on(Flag::flag_j) ? kind(LayoutKind::TopOnly) : kind(LayoutKind::LargeTop);
        } else {
          chosen = kind(LayoutKind::TopOnly);
        }
        break;
    }
    state.scene_hold = 0;
    out.touch_scene = flags.get(Flag::flag_j);
    out.item_valid = false;
    out.refresh = input.scene_changed != 0;
  }

  // 6. The anchor.
  if (held == Held::c) {
    out.anchor_valid = 1;
    const float x = flags.anchor_x();
    out.anchor_x = x == 0 ? NO_ANCHOR_X : x;
  }

  // 7. The item count.
  if (held == Held::h) {
    out.item_valid = true;
    // A count byte of 0 still gives one item. The state starts at 0, so the first frame of this
    // screen asks for a refresh.
    const std::uint8_t count = std::max<std::uint8_t>(flags.get(Flag::item_count), 1);
    if (count != state.item_count) {
      state.item_count = count;
      out.refresh = true;
    }
  }
  out.item_count = state.item_count;

  // 8. The HUD piece.
  if (held == Held::b) {
    const float given = flags.hud_width();
    const float w = given == 0 ? NO_HUD_WIDTH : given;
    // This is 0 when the piece appears, as the last branch clears the width while flag_b is not
    // held, so appearing does not count as a width change.
    const float previous = state.hud_width;
    state.hud_width = w;
    bool rise = true;
    if (region_hit) {
      state.width_hold = WIDTH_HOLD_FRAMES;
    } else if (previous > 0 && std::abs(previous - w) > WIDTH_CHANGE) {
      // A hit gives its own frame and 30 more of rising fade, a width change its own frame and 29
      // more.
      state.width_hold = WIDTH_HOLD_FRAMES - 1;
    } else if (state.width_hold != 0) {
      --state.width_hold;
    } else {
      rise = false;
    }
    // From 0.48 the fade goes to 0.64, 0.80, 0.96 and then 1; from 1 it takes 15 falling frames to
    // reach 0.48 again.
    state.hud_fade = rise ? std::min(state.hud_fade + FADE_UP, 1.0F)
                          : std::max(state.hud_fade - FADE_DOWN, FADE_LOW);
    out.hud_shown = 1;
    // Only the output is clamped. The state keeps the raw width, so a change beyond the limits
    // still raises the fade.
    out.hud_width = std::clamp(w, HUD_WIDTH_MIN, HUD_WIDTH_MAX);
    out.hud_fade = state.hud_fade;
    out.hud_value = flags.hud_value() * 256 + (flags.on(Flag::flag_i) ? 1 : 0);
  } else {
    state.hud_width = 0;
    state.hud_fade = FADE_LOW;
    state.width_hold = 0;
  }

  // 9. The kind.
  out.kind_changed = chosen != state.layout_kind;
  if (out.kind_changed) {
    state.layout_kind = chosen;
    out.refresh = true;
  }
  out.layout_kind = chosen;
  state.prompt_seen = file_screen && flags.on(Flag::flag_g);
  return out;
}

}  // namespace qel::pointer
