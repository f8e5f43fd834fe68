// The frame step's plain pieces: records, countdowns, mode tracking and the hitch line.
#include "velmor/src/app/frame_records.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/input/aim_message.hpp"
#include "velmor/src/app/session.hpp"

namespace velmor::app {
namespace {

using base::PerfCount;
using base::PerfTime;

// Stylus frames at the edge before the lift, and lifted before the touch at the centre.
constexpr std::uint8_t STYLUS_FRAMES = 2;
// The stylus restarts at x 160, so a sideways step of at most 140 lands between 20 and 300, away
// from both ends of the 0 to 319 range.
constexpr float STYLUS_REACH = 140;

// A held key and a running wheel count give 1 together, not 2, so no axis built from two
// directions leaves -1 to 1.
float direction(bool key, std::uint8_t wheel) {
  return key || wheel > 0 ? 1.0F : 0.0F;
}

std::uint16_t stylus_coordinate(float v) {
  // The clamp has to come before the cast, because converting a float outside the range of
  // uint16_t is undefined. The fraction is dropped: 159.7 gives 159.
  return static_cast<std::uint16_t>(std::floor(std::clamp(v, 0.0F, 65535.0F)));
}

// The touching and lifted states of step_stylus override the pointer mode. Only in the remaining
// state do the mode, stylus_down and game_aim decide.
bool stylus_touches(const input::HeldInput& held) {
  switch (held.stylus_state) {
    case input::STYLUS_TOUCHING:
      return true;
    case input::STYLUS_LIFTED:
      return false;
    default:
      if (held.pointer_mode == input::PointerMode::OnFoot) return held.stylus_down;
      return held.pointer_mode == input::PointerMode::Flying && held.game_aim != 0;
  }
}

}  // namespace

// Only reads `held`. step_frame calls it before step_stylus and count_down, so the record shows
// the stylus state and the counts as they stood before this frame's step.
core::input::ConsoleInput keyboard_record(const input::HeldInput& held, bool on_foot) {
  core::input::ConsoleInput k;
  k.buttons = input::edge_buttons(held, on_foot);
  // These bits join the record only while the pointer is not captured, the same condition under
  // which cursor_touch supplies the touch below.
  if (!held.captured) k.buttons |= held.extra_bits;
  if (held.fire) k.buttons |= input::BUTTON_L;

  // Directions: up, down, left, right; the wheel's circle entries first, then the C-stick's.
  const auto dir = [&](const std::array<bool, 4>& keys, std::size_t wheel, std::size_t i) {
    // `wheel` is the offset of a stick's four entries in wheel_dirs: 0 for the circle, 4 for the
    // C-stick. Key and wheel entries must keep the same order of directions.
    return direction(keys[i], held.wheel_dirs[wheel + i]);
  };
  // Walking halves the circle only; the C-stick below stays at full size.
  const float s = held.walk ? 0.5F : 1.0F;
  // Opposite directions cancel to 0. A diagonal is not normalised: right and up give (1, 1), or
  // (0.5, 0.5) while walking.
  k.circle_x = (dir(held.circle_dirs, 0, 3) - dir(held.circle_dirs, 0, 2)) * s;
  k.circle_y = (dir(held.circle_dirs, 0, 0) - dir(held.circle_dirs, 0, 1)) * s;
  k.cstick_x = dir(held.cstick_dirs, 4, 3) - dir(held.cstick_dirs, 4, 2);
  k.cstick_y = dir(held.cstick_dirs, 4, 0) - dir(held.cstick_dirs, 4, 1);
  k.tilt_x = held.tilt[0];
  k.tilt_y = held.tilt[1];

  // Captured, the touch comes from the virtual stylus, and its position is written only while it
  // touches. Otherwise the cursor's touch is copied whole, with its position even when not
  // pressed.
  if (held.captured) {
    if (stylus_touches(held)) {
      k.touch_active = 1;
      k.touch_x = stylus_coordinate(held.stylus_x);
      k.touch_y = stylus_coordinate(held.stylus_y);
    }
  } else {
    k.touch_active = held.cursor_touch.pressed;
    k.touch_x = held.cursor_touch.x;
    k.touch_y = held.cursor_touch.y;
  }
  return k;
}

// Runs once a frame, after the record is made. From touching with a wait of 2, the wait drops to
// 1, then the state turns to lifted with a wait of 2, then 1, then the stylus is back at the
// centre and dragging. The records thus show two touching frames and two lifted ones.
void step_stylus(input::HeldInput& held) {
  switch (held.stylus_state) {
    case input::STYLUS_TOUCHING:
      if (held.stylus_wait >= STYLUS_FRAMES) {
        --held.stylus_wait;
      } else {
        held.stylus_state = input::STYLUS_LIFTED;
        held.stylus_wait = STYLUS_FRAMES;
      }
      return;
    case input::STYLUS_LIFTED: {
      if (held.stylus_wait > 1) {
        --held.stylus_wait;
        return;
      }
      // Only x returns to the centre; y keeps its place, and the motion below is added to it.
      if (held.captured) held.stylus_x = 160;
      // Motion gathered in look_delta is used up here and cleared even when the pointer is not
      // captured, so it cannot cause a jump later.
      const float dx = std::clamp(held.look_delta[0], -STYLUS_REACH, STYLUS_REACH);
      const float dy = held.look_delta[1];
      held.look_delta = {};
      // In these cases stylus_touches gives false once the state is dragging, so moving the stylus
      // would have no effect. The motion goes to pan_delta instead.
      const bool pans = (held.pointer_mode == input::PointerMode::OnFoot && !held.stylus_down) ||
                        (held.pointer_mode == input::PointerMode::Flying && held.game_aim == 0);
      if (pans) {
        if (held.captured) {
          held.pan_delta[0] += dx;
          held.pan_delta[1] += dy;
        }
      } else if (held.captured) {
        // `dy` has no reach limit of its own, so this clamp alone keeps y within 0 to 239.
        held.stylus_y = std::clamp(held.stylus_y + dy, 0.0F, 239.0F);
        held.stylus_x = std::clamp(held.stylus_x + dx, 0.0F, 319.0F);
      }
      held.stylus_state = input::STYLUS_DRAGGING;
      return;
    }
    default:
      return;
  }
}

void count_down(input::HeldInput& held) {
  // A pulse of 3 frames goes to 2, then 1, and the third call switches it off. The count stays at
  // 1 then, so pulse_active is what tells whether a pulse runs.
  if (held.pulse_active && held.pulse_frames > 1) {
    --held.pulse_frames;
  } else {
    held.pulse_active = false;
  }
  if (held.sprint_pulse > 0) --held.sprint_pulse;
  // The entries are unsigned, so counting down from 0 would wrap to 255 and hold the direction.
  for (std::uint8_t& w : held.wheel_dirs) {
    if (w > 0) --w;
  }
}

// Entries must be sorted by frame, since the loop stops at the first one not yet due. With entries
// at 5, 8 and 9, a call for frame 9 passes all three and gives the last. Between entries, and
// after the final one, the current input stays in force.
core::input::ConsoleInput replay_record(core::replay::InputReplay& replay,
                                        std::uint64_t frame_count) {
  while (replay.position < replay.entries.size() &&
         replay.entries[replay.position].frame <= frame_count) {
    replay.current = replay.entries[replay.position].input;
    ++replay.position;
  }
  return replay.current;
}

// A report wins over `reset`, which matters only in a frame without one. `flying` is not cleared
// when reports stop; it keeps the last reported value.
void note_game_mode(AimGameState& aim, std::uint32_t reported, bool reset) {
  if (reported != 0) {
    aim.mode_age = 0;
    aim.flying = reported == 2;
    aim.game_mode = reported;
    return;
  }
  // The age stops at its maximum, because wrapping to 0 would look like a fresh report. After a
  // report the eleventh silent frame brings it to 11 and clears the mode.
  if (aim.mode_age != 0xFFFFFFFF) ++aim.mode_age;
  if (aim.mode_age >= MODE_REPORT_FRAMES || reset) aim.game_mode = 0;
}

void note_stage_reads(AimGameState& aim, std::span<const seams::StageArchive> archives,
                      std::span<const std::uint64_t> offsets) {
  const seams::StageArchive* found = nullptr;
  // No early exit: a later read replaces an earlier hit. Ranges are half open, so an offset equal
  // to `end` lies outside.
  for (const std::uint64_t offset : offsets) {
    const auto hit = std::ranges::find_if(archives, [&](const seams::StageArchive& a) {
      return a.first <= offset && offset < a.end;
    });
    if (hit != archives.end()) found = &*hit;
  }
  if (found != nullptr) {
    aim.stage_kind = found->kind;
    aim.stage_chapter = found->chapter;
    return;
  }
  // The chapter, mode, solo and file menus lie outside any stage.
  const bool menu = aim.layout_kind >= static_cast<std::uint8_t>(gpu::LayoutKind::ChapterSelect) &&
                    aim.layout_kind <= static_cast<std::uint8_t>(gpu::LayoutKind::FileSelect);
  // Only the kind changes and the chapter stays. If neither condition holds, the stage noted
  // earlier remains, so a frame without reads does not lose it.
  if (aim.screen_recent != 0 || menu) aim.stage_kind = 2;
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  // Without this check a negative time would become a huge unsigned number, and is_hitch would
  // take it for a hitch.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool is_hitch(std::chrono::nanoseconds frame, std::chrono::nanoseconds interval) {
  // The times are truncated first, so 49.9 ms counts as 49 and is no hitch. step_frame passes an
  // interval of 0 for its first frame, which leaves the frame time to decide.
  return whole_ms(frame) >= 50 || whole_ms(interval) >= 100;
}

std::string hitch_text(const HitchFacts& f) {
  const auto ms = [](std::chrono::nanoseconds d) {
    // Keeps the fraction, and the format rounds it, unlike whole_ms: a 49.6 ms frame that
    // qualified by its interval reads as 50 ms.
    return d.count() <= 0 ? 0.0 : std::chrono::duration<double, std::milli>(d).count();
  };
  const base::PerfStats& s = f.stats;
  // The arguments fill the placeholders by position, so a change to the text needs the same change
  // in their order.
  return fmt::format(
      "hitch: frame {} took {:.0f} ms, {:.0f} ms since the last, {} instructions interpreted, {} "
      "draws in {:.0f} ms: vertices {:.0f} ms, textures {:.0f} ms, waiting for the GPU {:.0f} ms; "
      "recompiled code {:.0f} ms, services {:.0f} ms, frame end {:.0f} ms, sound {:.0f} ms, {} "
      "syncs with the GPU in {:.0f} ms, {} pages brought in",
      f.frame, ms(f.frame_time), ms(f.interval), f.interpreted, s.count_of(PerfCount::ArrayDraws),
      s.ms_of(PerfTime::ArrayDraw), s.ms_of(PerfTime::VertexShading),
      s.ms_of(PerfTime::TextureSetup), s.ms_of(PerfTime::GpuWait), s.ms_of(PerfTime::RunCode),
      s.ms_of(PerfTime::RunServices), s.ms_of(PerfTime::FrameEnd), s.ms_of(PerfTime::RunSound),
      s.count_of(PerfCount::GpuSyncs), s.ms_of(PerfTime::GpuSync), f.pages_in);
}

std::uint64_t process_page_faults() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Minor and major faults added up since the process began. step_frame takes the difference of
  // two readings to get one frame's share.
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

}  // namespace velmor::app
