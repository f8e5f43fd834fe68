// The port's aim-mode state: whether the game is in battle or aims, whether the pointer is
// captured or left free for menus, and which game-screen layout suits the frame.
#pragma once

#include <cstdint>
#include <limits>

#include "qel-common/src/pointer/screen_flags.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::pointer {

inline constexpr std::uint32_t NEVER = std::numeric_limits<std::uint32_t>::max();
// Frames after the last game-mode report (or activity pulse) that still count as in battle.
inline constexpr std::uint32_t BATTLE_FRAMES = 91;
// The touch scene while the scene is held.
inline constexpr std::uint8_t HELD_TOUCH_SCENE = 10;

// The tick's record, one byte a value; the capture decision reads it as its input record.
struct TickResult {
  std::uint8_t refresh_taken = 0;
  std::uint8_t scene_known = 0;  // the capture decision's `menu_input`
  std::uint8_t in_battle = 0;    // its `force`
  std::uint8_t aim_active = 0;
  std::uint8_t toggle_value = 0;  // its `alt_kind`
  std::uint8_t pointer_captured = 0;
  std::uint8_t scene_changed = 0;  // its `refresh`
  std::uint8_t unused = 0;
};
static_assert(sizeof(TickResult) == 8);

struct CaptureDecision {
  std::uint32_t anchor_valid = 0;
  float anchor_x = 0;
  std::uint32_t hud_shown = 0;
  float hud_width = 0;
  float hud_fade = 0;
  std::uint32_t hud_value = 0;
  bool menu_scene_used = false;
  std::uint8_t touch_scene = 0;
  bool item_valid = false;
  std::uint8_t item_count = 0;
  bool kind_changed = false;
  bool refresh = false;
  std::uint8_t menu_scene = 0;
  std::uint8_t layout_kind = 0;  // a gpu::LayoutKind number
};

// The session's record, in the order and with the start values the session keeps it.
struct AimModeState {
  std::uint8_t look_toggle = 1;
  std::uint8_t mode_seen = 0;
  std::uint8_t pointer_free = 0;
  std::uint8_t battle_toggle = 0;
  std::uint32_t frames_since_mode = NEVER;  // saturating
  std::uint32_t quiet_frames = NEVER;       // saturating; NEVER: no screen activity
  float hud_width = 0;
  float hud_fade = 0.48F;
  std::uint8_t screen_recent = 0;  // screen activity within the last 16 frames
  std::uint8_t prompt_seen = 0;    // the file screen's prompt: the mapper zooms
  std::uint8_t scene_hold = 0;
  std::uint8_t layout_kind = 4;  // a gpu::LayoutKind number
  std::uint8_t item_count = 0;
  std::uint8_t last_scene = 0;
  std::uint8_t width_hold = 0;

  // Once a frame, before input: takes the pulses, follows the game's mode report and the
  // user's one-shot capture toggle, and publishes the written flags.
  TickResult tick(ScreenFlags& flags, velmor::memory::GuestMemory& memory,
                  std::uint32_t mode_report, bool toggle_request);
};

// Once a frame after input: the layout kind, the HUD piece's width and fade, and what the
// presenter and the pointer mapper get.
[[nodiscard]] CaptureDecision update_pointer_capture(AimModeState& state, const ScreenFlags& flags,
                                                     velmor::memory::GuestMemory& memory,
                                                     const TickResult& input, bool region_hit,
                                                     bool auto_layout);

}  // namespace qel::pointer
