// The frame step: the game's mode reports, the frame's console input from keyboard, mouse, pads
// or a replay, the mailbox words for the game's hooks, the run of one frame with its timing and
// hitch warning, the in-between frames, the sound, and the end of the session when the title
// stops. The ported game in the automatic layout runs the aim tick, and its screens decide the
// layout, the pointer capture and the in-between frames.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/aim_tick.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/apply_settings.hpp"
#include "velmor/src/app/frame_records.hpp"
#include "velmor/src/app/input/aim_message.hpp"
#include "velmor/src/app/session_gpu.hpp"
#include "velmor/src/app/session_layout.hpp"
#include "velmor/src/app/system_report.hpp"
#include "velmor/src/app/system_session.hpp"

namespace velmor::app {
namespace {

constexpr std::uint8_t LAYOUT_AUTO = 5;
constexpr std::uint8_t LAYOUT_TOP_ONLY = 2;
constexpr std::uint8_t LAYOUT_BOTTOM_OVER_TOP = 5;
constexpr std::chrono::milliseconds FPS_WINDOW{500};
// Without a tick the hooks' request byte counts as this.
constexpr std::uint8_t NO_TICK_REQUEST = 2;
// The in-between frames stay off from this many frames after the last mode report.
constexpr std::uint32_t IN_BETWEEN_REPORT_FRAMES = 9;
// The bottom screen's region (as fractions) that counts as over the HUD piece.
constexpr float REGION_EDGE = 0.12890625F;
constexpr float REGION_RIGHT = 0.87890625F;
constexpr float REGION_BOTTOM = 0.4444444F;
constexpr std::uint32_t BUTTON_A = 0x0001;

constexpr const char* LAYOUT_NAMES[] = {
    "Stacked",  "SideBySide",      "TopOnly",       "BottomOnly",
    "LargeTop", "BottomOverTop",   "Fuse",          "Split",
    "Deck",     "WardensCrucible", "ChapterSelect", "ModeSelect",
    "SoloHub",  "FileSelect",      "WeaponSelect",  "Pause"};

std::string layout_name(std::uint8_t kind) {
  if (kind < std::size(LAYOUT_NAMES)) return LAYOUT_NAMES[kind];
  return fmt::format("{}", kind);
}

static_assert(sizeof(core::services::StereoFrame) == 2 * sizeof(std::int16_t));

bool reported(const AimGameState& aim) {
  return aim.mode_age < MODE_REPORT_FRAMES;
}

// Step 3: the game's aim follows its reports while the game owns the pointer.
void follow_game_aim(App& app, std::uint32_t mode) {
  input::HeldInput& held = app.held_input;
  if (app.ui.paused || app.ui.options_open || app.ui.settings_open || app.keyboard_request()) {
    if (held.captured) app.set_pointer_mode(2);
    return;
  }
  if (!app.window_focused) return;
  if (mode >= 1 && mode <= 3) {
    const std::uint8_t aim = mode == 2 ? input::GAME_AIM_FLYING : input::GAME_AIM_ON_FOOT;
    held.game_aim_age = 0;
    if (held.game_aim == input::GAME_AIM_NONE || held.game_aim != aim) {
      held.game_aim = aim;
      app.aim_off_by_key = false;
      // A pad in use in the ported game keeps the pointer free until the mouse takes it.
      const bool pad_keeps = app.pads && app.pads->pad_active() && app.session &&
                             app.session->is_port_title && !held.captured;
      if (!pad_keeps) app.set_mouse_aim_mode(aim);
    }
  } else if (held.game_aim != input::GAME_AIM_NONE) {
    if (++held.game_aim_age >= MODE_REPORT_FRAMES) {
      held.game_aim = input::GAME_AIM_NONE;
      held.game_aim_age = 0;
      app.aim_off_by_key = false;
      if (held.captured) app.set_mouse_aim_mode(2);
    }
  }
}

std::optional<ReportTitle> report_title(const core::System& system) {
  if (!system.image) return std::nullopt;
  return ReportTitle{system.image->header.program_id, system.image->header.product_code};
}

bool runs_library(core::System& system) {
  return dynamic_cast<core::native_code::LibraryCodeSource*>(system.code_source.get()) != nullptr;
}

// Step 23.
void end_on_stop(App& app, seams::RunStatus status) {
  auto& log = log::logger("velmor");
  if (status == seams::RunStatus::Exited) {
    log.info("the title exited");
    app.leave_game();
  } else if (status == seams::RunStatus::Faulted) {
    log.error("the title stopped on a fault");
    core::System& system = *app.session->system;
    const std::string details = fmt::format("{}", fmt::join(system.fatal_errors, "; "));
    if (!details.empty()) log.error("{}", details);
    std::string notice = fmt::format("The game stopped on a fault. {}", details);
    std::string report =
        build_system_report(app.session->name, report_title(system), runs_library(system));
    app.ui.notice = notice;
    app.ui.fault_report = std::pair(std::move(notice), std::move(report));
    app.leave_game();
  }
}

}  // namespace

void App::step_frame() {
  // 1. The game-mode word the hooks wrote, taken, and the aim tick of the ported game in the
  // automatic layout.
  std::uint32_t mode = 0;
  std::optional<qel::pointer::TickResult> tick;
  if (session) {
    auto& mailbox = session->system->memory->mailbox();
    mode = std::exchange(mailbox[input::MAILBOX_GAME_MODE], 0);
    if (session->is_port_title && layout == LAYOUT_AUTO) {
      tick = tick_aim(*session->system, session->aim, mode);
    }
    session->aim.menu_scene = tick && tick->scene_known != 0;
  }
  // 2. A game-screen record read: the game's state starts over.
  const bool game_reset = tick && tick->scene_known != 0;
  if (game_reset) {
    held_input.game_aim = input::GAME_AIM_NONE;
    held_input.game_aim_age = 0;
    if (pads) pads->clear_aim_tracking();
    aim_off_by_key = false;
    sprint_state.clear();
    if (held_input.captured) set_pointer_mode(2);
  } else {
    follow_game_aim(*this, mode);
  }
  if (!session) return;

  // 4. The mode report.
  AimGameState& aim = session->aim;
  const bool reported_before = reported(aim);
  note_game_mode(aim, mode, game_reset);

  // 5-6. The screen of the frame.
  const bool output = presenter && presenter->kind() != present::PresenterKind::software;
  core::System& system = *session->system;
  if (!tick) {
    set_hud_fold_switches(system, reported(aim));
    if (reported(aim) != reported_before && layout == LAYOUT_AUTO && output) {
      presenter->set_layout_kind(reported(aim) ? LAYOUT_TOP_ONLY : LAYOUT_BOTTOM_OVER_TOP);
    }
  }
  // The RomFS reads of the last frame, taken every frame so they never pile up.
  const std::vector<std::uint64_t> reads = std::exchange(system.romfs_read_offsets, {});
  if (tick) note_stage_reads(aim, session->stage_archives, reads);

  // 7-9. The frame's record.
  const bool rebinding = ui.pad_rebind.has_value();
  const bool menu_open = (ui.paused || ui.options_open || ui.settings_open) && !rebinding;
  const bool replay = session->replay.has_value();
  const bool on_foot = session->is_port_title && !game_reset && !menu_open && !replay &&
                       aim.mode_age <= 10 && aim.game_mode == 1;
  core::input::ConsoleInput keys = keyboard_record(held_input, on_foot);
  const float keyboard_stick = std::hypot(keys.circle_x, keys.circle_y);
  float pad_stick = 0;
  if (pads) {
    const gamepad::Stick stick = pads->strongest_left_stick(settings.pad_deadzone);
    pad_stick = std::hypot(stick.x, stick.y);
  }
  core::input::ConsoleInput record{};
  if (replay) {
    record = replay_record(*session->replay, session->frame_count);
  } else if (menu_open || !window_focused) {
    record = {};
  } else if (pads) {
    const bool pad_sprint = on_foot && settings.pad_sprint_mode != settings::SprintMode::Classic;
    record = pads->to_console_input(keys, port_mode && !rebinding, pad_sprint);
  } else {
    record = keys;
  }
  const std::uint8_t request = tick ? tick->refresh_taken : NO_TICK_REQUEST;
  if (request == 1 && (record.buttons != 0 || cursor_touch_on)) record.buttons |= BUTTON_A;

  // 10-11. Counted and recorded before the C-stick is taken from a port title without a tick
  // or in battle.
  ++session->frame_count;
  if (session->recorder) session->recorder->record(record);
  if (!replay && session->is_port_title && (!tick || tick->in_battle != 0)) {
    record.cstick_x = record.cstick_y = 0;
  }

  // 12-16. The mailbox words, the stylus, the countdowns and the record into the console.
  const input::FrameTerms terms{.game_mode = mode,
                                .replay = replay,
                                .game_reset = game_reset,
                                .port_title = session->is_port_title,
                                .menu_open = menu_open,
                                .on_foot = on_foot,
                                .keyboard_stick = keyboard_stick,
                                .pad_stick = pad_stick};
  write_aim_message(*system.memory, terms, record);
  write_sprint_word(*system.memory, terms, record);
  step_stylus(held_input);
  count_down(held_input);
  system.service_states.console_input = record;

  // 17. The run, timed.
  const std::uint64_t faults_before = process_page_faults();
  const std::uint64_t instructions_before =
      system.interpreted_instructions + system.native_instructions;
  const auto t0 = platform.clock->now();
  const seams::RunStatus status = run_frame_status(system);
  const auto frame_time = std::chrono::nanoseconds(platform.clock->now() - t0);
  const base::PerfStats stats = base::PerfStats::take();
  const auto interval =
      last_step_at ? std::chrono::nanoseconds(t0 - *last_step_at) : std::chrono::nanoseconds(0);
  last_step_at = t0;

  // 18. The hitch warning.
  if (!suspended && !ui.paused && is_hitch(frame_time, interval)) {
    const std::uint64_t instructions = system.interpreted_instructions + system.native_instructions;
    const std::uint64_t faults = process_page_faults();
    log::logger("velmor").warn(
        "{}", hitch_text({.frame = session->frame_count,
                          .frame_time = frame_time,
                          .interval = interval,
                          .interpreted = instructions - instructions_before,
                          .stats = stats,
                          .pages_in = faults > faults_before ? faults - faults_before : 0}));
  }

  // 19. The layout, the pointer and the in-between frames of the ported game, as far as the
  // guard allows.
  const auto in_between = [&](bool wanted) {
    const bool bypass = fast_forward || smooth_guard_bypassed();
    const bool allowed = frame_guard.check(
        wanted, session->frame_count, stats.ms_of(base::PerfTime::GpuWait),
        std::chrono::duration<double, std::milli>(std::max(interval, std::chrono::nanoseconds(0)))
            .count(),
        bypass);
    apply_in_between_frames(system, settings, allowed);
  };
  bool release_pointer = false;
  if (tick) {
    release_pointer = step_game_screen(*tick, output, in_between);
  } else if (session->is_port_title) {
    in_between(settings.frame_interpolation && settings.fps_limit != settings::FpsLimit::Fps30 &&
               reported(aim));
  }

  // 20. The emulated frame rate.
  ++aim.fps_frames;
  const auto now = platform.clock->now();
  if (now - session->started_at >= FPS_WINDOW) {
    const double seconds = std::chrono::duration<double>(now - session->started_at).count();
    aim.fps = static_cast<float>(aim.fps_frames / seconds);
    aim.fps_frames = 0;
    session->started_at = now;
  }

  // 21. The frame's sound, taken out of the System whole.
  core::services::AudioSampleQueue samples = std::exchange(system.service_states.dsp.samples, {});
  if (audio && !fast_forward && !samples.empty()) {
    audio->push_frame(
        std::span(reinterpret_cast<const std::int16_t*>(samples.data()), samples.size() * 2));
  }

  // 22. A menu scene frees the pointer.
  if (release_pointer) {
    held_input.game_aim = input::GAME_AIM_NONE;
    held_input.game_aim_age = 0;
    if (held_input.captured) set_pointer_mode(2);
  }

  end_on_stop(*this, status);
}

bool App::step_game_screen(const qel::pointer::TickResult& tick, bool output,
                           const std::function<void(bool)>& in_between) {
  AimGameState& aim = session->aim;
  core::System& system = *session->system;
  const platform::sdl::Window* w = window();
  const platform::sdl::Size size = w != nullptr ? w->inner_size() : platform::sdl::Size{};
  const float top = static_cast<float>(shown_top_width(*this, effective_layout(*this)));

  // Whether the cursor touches the bottom screen's HUD region of the split layout.
  bool region_hit = false;
  if (w != nullptr && cursor_touch_on && !ui.paused) {
    const gpu::ScreenLayout split = gpu::ScreenLayout::compute(
        size.width, size.height, gpu::LayoutKind::Split, top, settings.integer_scale);
    if (split.bottom_shown) {
      const float u = (cursor[0] - split.bottom_position[0]) / split.bottom_size[0];
      const float v = (cursor[1] - split.bottom_position[1]) / split.bottom_size[1];
      region_hit = u >= REGION_EDGE && u <= REGION_RIGHT && v >= REGION_EDGE && v < REGION_BOTTOM;
    }
  }
  const std::optional<qel::pointer::CaptureDecision> d =
      decide_capture(system, aim, tick, region_hit, output);
  if (!d) {
    in_between(false);
    return false;
  }
  aim.mapper = qel::pointer::PointerMapper::of(aim, d->touch_scene);

  const std::uint8_t kind = layout == LAYOUT_AUTO ? d->layout_kind : layout;
  const double shown = shown_top_width(*this, kind);
  set_hud_aspect_from(shown);
  if (output) {
    if (std::optional<velmor::present::DisplaySettings> display = presenter->display()) {
      display->top_width = static_cast<float>(shown);
      presenter->set_display(*display);
      if (d->anchor_valid != 0) display->title_right = d->anchor_x;
      if (d->hud_shown != 0) {
        display->cursor_x = d->hud_width;
        display->cursor_opacity = d->hud_fade;
        display->hud_visible = static_cast<std::int32_t>(d->hud_value);
      }
      if (d->item_valid) display->weapon_view = d->item_count;
      if (d->menu_scene_used) display->pause_view = d->touch_scene;
      presenter->set_game_screen(*display);
    }
    if (d->kind_changed) {
      log::logger("velmor").info("qel: layout -> {} at frame {}", layout_name(kind),
                                 session->frame_count);
    }
    presenter->set_layout_kind(kind);
  }

  const bool top_kind =
      kind == LAYOUT_TOP_ONLY || kind == static_cast<std::uint8_t>(gpu::LayoutKind::LargeTop);
  in_between(settings.frame_interpolation && settings.fps_limit != settings::FpsLimit::Fps30 &&
             tick.aim_active != 0 && aim.frames_since_mode < IN_BETWEEN_REPORT_FRAMES &&
             !d->menu_scene_used && top_kind);
  return d->menu_scene_used;
}

}  // namespace velmor::app
