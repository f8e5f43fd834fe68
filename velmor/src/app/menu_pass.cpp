// The per-frame menu pass and its pure steps.
#include "velmor/src/app/menu_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/room_view.hpp"
#include "velmor/src/app/screen_image.hpp"
#include "velmor/src/app/session_layout.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/app/state_slots.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/menus/menu_ui.hpp"
#include "velmor/src/menus/windows.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/updater/status.hpp"
#include "velmor/src/warm/warm.hpp"

namespace velmor::app {
namespace {

// The renderer's image when the screen is shown straight from it, else the host pixels.
velmor::present::ScreenPicture host_picture(const ScreenImage& image) {
  velmor::present::ScreenPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  // The read-back view wins when both sources are present. With neither, the picture carries only
  // its size.
  if (image.read_back) {
    picture.kind = velmor::present::ScreenPicture::Kind::surface;
    picture.view = image.read_back->view;
    picture.area = image.read_back->area;
    picture.bounds = image.read_back->bounds;
  } else if (image.pixels) {
    picture.pixels = *image.pixels;
  }
  return picture;
}

// update_menus takes this before and after the frame's actions and compares the two to notice a
// menu opening or closing.
bool any_menu_open(const UiState& ui) {
  return ui.paused || ui.cheats_open || ui.options_open || ui.settings_open || ui.room_open;
}

// The settings page (console style, or the options) or the desktop Settings window.
bool settings_shown(const UiState& ui) {
  return ui.settings_open || ui.options_open;
}

}  // namespace

// Limits are exclusive and divisions round down, so 119 s is still "a minute ago" and 120 s gives
// "2 minutes". The singular texts cover 60 to 119 s, 3600 to 7199 s and 86400 to 172799 s, which
// keeps a count of 1 out of the plural texts.
std::string slot_age_text(std::chrono::seconds age) {
  // A file time ahead of the clock gives a negative age, which counts as zero.
  const std::int64_t s = std::max<std::int64_t>(age.count(), 0);
  if (s < 60) return "saved just now";
  if (s < 120) return "saved a minute ago";
  if (s < 3600) return fmt::format("saved {} minutes ago", s / 60);
  if (s < 7200) return "saved an hour ago";
  if (s < 86400) return fmt::format("saved {} hours ago", s / 3600);
  if (s < 172800) return "saved yesterday";
  return fmt::format("saved {} days ago", s / 86400);
}

// Gives nothing when the slot has no path or its file time can't be read, as with a slot never
// written. The error code overload reports a missing file without throwing.
std::optional<std::string> slot_description(const App& app,
                                            std::chrono::system_clock::time_point now) {
  const auto path = state_slot_path(app, app.ui.state_slot);
  if (!path) return std::nullopt;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(*path, error);
  if (error) return std::nullopt;
  // File times run on a clock of their own and must be converted before they can be subtracted
  // from `now`.
  const auto at = std::chrono::file_clock::to_sys(written);
  return slot_age_text(std::chrono::duration_cast<std::chrono::seconds>(now - at));
}

// A fixed layout, or any layout outside a session, passes through unchanged. Under AUTO_LAYOUT a
// valid report decides. With no report or an invalid one, the result is 2 for counts 0 to 10 and
// AUTO_LAYOUT from 11 on.
std::uint8_t effective_layout_kind(bool session, std::uint8_t layout,
                                   const std::optional<GameScreenReport>& report,
                                   std::uint32_t frames_since_report) {
  if (!session || layout != AUTO_LAYOUT) return layout;
  if (report && report->valid) return report->kind;
  return frames_since_report >= 11 ? AUTO_LAYOUT : 2;
}

// Looks up the width for the shape, with shapes past the table taking its last entry, 560. When
// `wide` is set or the kind lies above AUTO_LAYOUT, shape 3 gives WIDE_WIDTH instead, and so does
// shape 1 (384) unless the kind is 2. Shape 0 stays at 400 in all cases.
float layout_top_width(std::uint8_t top_shape, std::uint8_t kind, bool wide) {
  constexpr std::array<float, 4> WIDTHS = {400.0F, 384.0F, gpu::WIDE_WIDTH, 560.0F};
  constexpr std::uint8_t WIDE_21X9 = 3;
  const float width = WIDTHS[std::min<std::size_t>(top_shape, WIDTHS.size() - 1)];
  const bool narrow_wide = std::abs(width - 384.0F) <= 1.0F && kind != 2;
  if ((kind > AUTO_LAYOUT || wide) && (narrow_wide || top_shape == WIDE_21X9))
    return gpu::WIDE_WIDTH;
  return width;
}

// Finds the free area on each of the four sides of every screen, bounded by the window and by the
// other screens. In a 1000 by 480 window, one 800 by 480 screen at x = 100 leaves x 0 to 100 and x
// 900 to 1000 over the full height; the areas above and below have no height and are dropped.
std::vector<ScreenRect> controls_panel_areas(std::span<const gpu::Rect> screens, float window_width,
                                             float window_height) {
  std::vector<ScreenRect> areas;
  for (const gpu::Rect& r : screens) {
    const float x0 = r.x;
    const float x1 = r.x + r.width;
    const float y0 = r.y;
    const float y1 = r.y + r.height;
    // The limits start at the window's edges and are pulled in to the nearest screen on each side,
    // so an area stops where the next screen begins.
    float left = 0;
    float right = window_width;
    float top = 0;
    float bottom = window_height;
    for (const gpu::Rect& o : screens) {
      // A screen is told from itself by address, so both loops must walk the span by reference.
      if (&o == &r) continue;
      // `beside` means the two share some rows, `over` that they share some columns. The strict
      // comparisons leave out screens that merely touch at an edge.
      const bool beside = o.y < y1 && o.y + o.height > y0;
      const bool over = o.x < x1 && o.x + o.width > x0;
      if (beside && o.x + o.width <= x0) left = std::max(left, o.x + o.width);
      if (beside && o.x >= x1) right = std::min(right, o.x);
      if (over && o.y + o.height <= y0) top = std::max(top, o.y + o.height);
      if (over && o.y >= y1) bottom = std::min(bottom, o.y);
    }
    // The gap between two stacked screens comes out twice, below the upper one and above the lower
    // one, each time with that screen's own width.
    for (const ScreenRect& a : {ScreenRect{left, y0, x0, y1}, ScreenRect{x1, y0, right, y1},
                                ScreenRect{x0, top, x1, y0}, ScreenRect{x0, y1, x1, bottom}}) {
      // Drops areas thinner than one pixel, and the negative sizes that arise when a screen
      // reaches past the window's edge.
      if (a.max_x - a.min_x >= 1 && a.max_y - a.min_y >= 1) areas.push_back(a);
    }
  }
  return areas;
}

// An uncaptured mouse gives "1" whatever the mode says; a captured one gives "1" only when
// released.
std::string mouse_aim_key(bool captured, input::PointerMode mode) {
  if (!captured) return "1";
  switch (mode) {
    case input::PointerMode::Flying:
      return "2";
    case input::PointerMode::OnFoot:
      return "3";
    case input::PointerMode::Released:
      break;
  }
  return "1";
}

// Turns a stage number and its counts into a title, a detail line and a bar position. Copying
// fills 0.02 to 0.45. Compiling with counts goes on from 0.45 to 0.90, or from 0.05 to 0.90 when
// nothing was imported. Saving and starting have fixed positions, 0.93 and 0.98, and any stage
// above 2 counts as starting.
BootProgress boot_progress(std::uint8_t stage, std::uint64_t done, std::uint64_t total,
                           bool importing) {
  switch (stage) {
    case 0: {
      if (total == 0) return {"Importing Game Data...", "Copying ROM into app data...", 0.02F};
      constexpr double MIB = 1.0 / (1024.0 * 1024.0);
      // Half copied gives 0.02 + 0.5 * 0.43 = 0.235. The cap holds the bar when the count runs
      // past the total.
      const float part = std::min(1.0F, static_cast<float>(done) / static_cast<float>(total));
      return {"Importing Game Data...",
              fmt::format("Copying ROM into app data ({} / {} MiB)...",
                          static_cast<double>(done) * MIB, static_cast<double>(total) * MIB),
              std::clamp(0.02F + part * 0.43F, 0.02F, 0.45F)};
    }
    case 1: {
      // A zero total selects the analysis text and also keeps zero out of the division below.
      if (total == 0) {
        return {"Analyzing Cinderwing: Vigilant...",
                "Discovering ARMv6K & Thumb-1 functions and jump tables...",
                importing ? 0.46F : 0.04F};
      }
      const float base = importing ? 0.45F : 0.05F;
      const float span = importing ? 0.45F : 0.85F;
      // 300 of 600 functions put the bar at 0.05 + 0.5 * 0.85 = 0.475, or at 0.45 + 0.5 * 0.45 =
      // 0.675 after an import.
      const float part = std::min(1.0F, static_cast<float>(done) / static_cast<float>(total));
      return {"Compiling Native Code Cache...",
              fmt::format("Compiling ARMv6K & VFPv2 functions ({} / {})...", done, total),
              std::max(base, base + part * span)};
    }
    case 2:
      return {"Saving Code Cache...", "Writing compiled .aot cache to disk...", 0.93F};
    default:
      return {"Starting Game...", "Preparing executable memory and launching...", 0.98F};
  }
}

// Only the downloading stage has a fraction: 25 of 100 gives 0.25. A total still at 0 is divided
// as 1.
DlpStatusLine dlp_status_line(seams::DlpStage stage, std::uint64_t received, std::uint64_t total) {
  switch (stage) {
    case seams::DlpStage::asking:
      return {"Asking the host to join.", std::nullopt};
    case seams::DlpStage::joined:
      return {"Joined. The game downloads once the host starts it.", std::nullopt};
    case seams::DlpStage::downloading:
      return {"Downloading the game.",
              static_cast<float>(static_cast<double>(received) /
                                 static_cast<double>(std::max<std::uint64_t>(total, 1)))};
    case seams::DlpStage::ready:
      return {"Ready. Waiting for the host to start the game.", std::nullopt};
    case seams::DlpStage::starting:
      return {"Starting the game.", std::nullopt};
  }
  return {};
}

DlpStatusLine dlp_status_line(const seams::DlpStopped& stopped) {
  return {stopped.reason, std::nullopt};
}

// The smallest change of position that is worth a new replay. Measured against the frame time in
// in_between_position, 0.06 is about 2 ms and 0.002 about 0.07 ms. The coarse step applies only to
// an uncapped rate on a presenter that doesn't keep the low one.
float replay_threshold(settings::FpsLimit limit, bool keeps_low_threshold) {
  return limit == settings::FpsLimit::Uncapped && !keeps_low_threshold ? 0.06F : 0.002F;
}

// The share of a game frame that has passed: 10 ms give 0.010 / 0.03342736, about 0.3. A late game
// frame holds the position at 1, and a negative duration gives 0.
float in_between_position(std::chrono::steady_clock::duration since) {
  constexpr double GAME_FRAME_SECONDS = 0.03342736;
  const double seconds = std::chrono::duration<double>(since).count();
  return static_cast<float>(std::clamp(seconds / GAME_FRAME_SECONDS, 0.0, 1.0));
}

bool pause_hide_hint(bool session, const std::optional<GameScreenReport>& report, bool menu_open,
                     const settings::Keys& keys) {
  constexpr auto PAUSE_SCREEN = static_cast<std::uint8_t>(gpu::LayoutKind::Pause);
  if (!session || !report || !report->valid || report->kind != PAUSE_SCREEN) return false;
  if (report->first != 0 || report->second >= 9 || menu_open) return false;
  const settings::Binding h = settings::Binding::key(settings::KeyCode::KeyH);
  // H must be free: neither a main binding nor one of the two camera keys.
  return !keys.binds_main(h) && keys.free_camera != h && keys.center_camera != h;
}

// Setup counts as needed while it is idle, running or stopped by a problem; in other states the
// record stays untouched. `rom_problem` points into `setup`, so `setup` must not change before the
// frame has run.
void App::note_setup(MenuFrameInputs& frame) const {
  const auto* running = std::get_if<SetupState::Running>(&setup.value);
  const auto* problem = std::get_if<SetupState::Problem>(&setup.value);
  frame.setup_needed = running != nullptr || problem != nullptr || setup.is<SetupState::Idle>();
  if (!frame.setup_needed) return;
  MenuRecord& record = frame.menus;
  // The counters are loaded one by one and may belong to slightly different moments; boot_progress
  // caps a count that is ahead of its total.
  if (running != nullptr && running->progress) {
    const AotProgress& p = *running->progress;
    record.setup_busy =
        boot_progress(p.stage.load(), p.done.load(), p.total.load(), p.importing.load());
  }
  if (problem != nullptr) record.rom_problem = &problem->problem;
  record.file_hovering = file_hovered;
  record.storage_mode = location.mode;
  record.storage_forced = location.forced;
  if (data_dir) record.data_folder = data_dir->string();
}

// Places the screens for the current window size and passes the visible ones to
// controls_panel_areas. The result is empty without a session or presenter, with the controls
// turned off, and in stereo.
std::vector<ScreenRect> App::controls_areas() const {
  if (!session || !presenter || !settings.show_controls ||
      settings.stereo != settings::StereoSetting::Off) {
    return {};
  }
  // The layout the presenter shows, which a session that never steps (the test pattern) does
  // not move on to the effective one.
  const std::uint8_t kind = presenter->layout_kind().value_or(effective_layout(*this));
  const bool wide = session->is_port_title && session->aim.screen_recent;
  const platform::sdl::Size size = presenter->window().inner_size();
  const gpu::ScreenLayout placed = gpu::ScreenLayout::compute(
      size.width, size.height, static_cast<gpu::LayoutKind>(kind),
      layout_top_width(static_cast<std::uint8_t>(settings.top_shape), kind, wide),
      settings.integer_scale);
  // A hidden screen is left out, so its place counts as free.
  std::vector<gpu::Rect> shown;
  if (placed.top_shown) {
    shown.push_back(
        {placed.top_position[0], placed.top_position[1], placed.top_size[0], placed.top_size[1]});
  }
  if (placed.bottom_shown) {
    shown.push_back({placed.bottom_position[0], placed.bottom_position[1], placed.bottom_size[0],
                     placed.bottom_size[1]});
  }
  return controls_panel_areas(shown, static_cast<float>(size.width),
                              static_cast<float>(size.height));
}

// Has the renderer redraw its picture for the time passed since the last game frame. When replay
// isn't allowed or possible, the flags are cleared, so the next permitted call replays whatever
// the earlier position was.
void App::replay_in_between(bool allow_replay) {
  core::System* system = session ? session->system.get() : nullptr;
  gpu::GpuScreens* screens = system != nullptr ? gpu::screens_of(system->gpu->gpu()) : nullptr;
  if (!allow_replay || system == nullptr || !system->gpu->interpolating || screens == nullptr) {
    if (system != nullptr) system->cadence.show_replay = false;
    interpolated_shown = false;
    return;
  }
  const float threshold = replay_threshold(
      settings.fps_limit, presenter.has_value() && presenter->keeps_low_replay_threshold());
  const float t = in_between_position(platform.clock->now() - game_frame_at);
  // The replay on show is kept while the game frame is the same and t has hardly moved. From 0.30
  // with a threshold of 0.06, 0.34 returns here and 0.37 goes on.
  if (interpolated_shown && interpolated_frame == game_frame_seen &&
      std::abs(t - interpolated_t) < threshold) {
    return;
  }
  // The wait comes after the early returns, so a replay that isn't needed costs none.
  system->gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
  const bool replayed = screens->replay_interpolated_frame(t);
  if (replayed && !interpolated_shown) {
    log::logger("velmor::in_between").debug("in-between frames shown from t = {:.3f}", t);
  }
  system->cadence.show_replay = replayed;
  interpolated_shown = replayed;
  // Both values describe the picture on show, so they change only on success. After a failure
  // `interpolated_shown` is false and the next call tries again.
  if (replayed) {
    interpolated_frame = game_frame_seen;
    interpolated_t = t;
  }
}

// Without a session the pictures have sizes but no content, so the presenter can still draw the
// menus. With one, the screens are captured as they stand, which is why replay_in_between has to
// run first.
FramePictures App::frame_pictures() {
  FramePictures pictures;
  if (!session) {
    pictures.top.width = 400;
    pictures.top.height = 240;
    pictures.bottom.width = 320;
    pictures.bottom.height = 240;
    return pictures;
  }
  core::System& system = *session->system;
  pictures.top = capture_screen_image(system, false);
  pictures.bottom = capture_screen_image(system, true);
  // The top screen's second eye: the renderer's picture when it has one, else guest memory.
  if (settings.stereo != settings::StereoSetting::Off) {
    pictures.right_eye = capture_screen_image(system, false, true);
  }
  return pictures;
}

// One pass gathers the menu inputs, runs the UI frame, carries out its actions, adjusts pad
// navigation, replays and presents. The order matters: the inputs hold pointers into this object,
// so actions wait until the frame is over, and what they change is in place before the screens are
// captured.
void App::update_menus(bool allow_replay) {
  // Read before the frame, since its actions may open or close menus.
  const bool open_before = any_menu_open(ui);
  const bool settings_before = settings_shown(ui);
  UiFrame overlay;
  seams::UiActions actions;
  std::optional<menus::RoomView> view;
  if (menu_gui != nullptr && presenter) {
    // The settings page's controller rows describe the pads; read only while it may be shown.
    std::optional<gamepad::ConnectedPads> described;
    if (pads && settings_before) described = pads->connected_pads();
    MenuFrameInputs frame;
    frame.settings = &settings;
    frame.multiplayer_open = ui.room_open;
    frame.keyboard_request = keyboard_request();
    frame.windows = menu_windows.get();
    if (session) {
      frame.in_game = InGameView{};
      const std::uint64_t total = warm::warm_bytes_total.load();
      const std::uint64_t done = warm::warm_bytes_done.load();
      // This also rules out a total of zero, and the percentage stays below 100: 3 of 8 bytes give
      // 37.
      if (done < total) {
        frame.warm_up = {.shown = true, .percent = static_cast<std::uint8_t>(done * 100 / total)};
      }
    }
    MenuRecord& record = frame.menus;
    record.ui = &ui;
    record.port_mode = port_mode;
    record.running_version = updater::current_version(*platform.environment);
    record.launcher_managed = updater::launched_by_launcher(*platform.environment);
    record.presenting = presenting_renderer();
    record.renderer_at_start = renderer_at_start;
    if (updater) {
      record.update_done = updater->downloaded();
      record.update_total = updater->total();
    }
    record.fast_forward = fast_forward;
    record.jobs = recompile_jobs;
    record.now = platform.clock->now();
    record.request_redraw = [this] {
      if (presenter) presenter->window().request_redraw();
    };
    if (session) {
      record.game_line = session->name;
      record.fps = shown_fps;
      record.native_code = session->system->code_source != nullptr;
    }
    // Looks at the slot's file on each pass, so it is done only while paused.
    if (ui.paused) record.slot_description = slot_description(*this, platform.clock->system_now());
    if (keyboard_request())
      record.keyboard_request = &*session->system->service_states.keyboard.request;
    record.set_clipboard_text = [this](std::string_view text) {
      if (menu_ui) menu_ui->set_clipboard_text(text);
    };
    record.pending_download = &pending_download;
    record.library_entries = library.entries;
    record.textures = &menu_gui->textures;
    record.app = this;
    // The icons live only while the window shows their offers.
    if (!ui.room_open) ui.dlp_icons.clear();
    if (ui.room_open) view = room_view(*this);
    // The record keeps the addresses of locals such as `view`, which live past run_ui_frame.
    record.room_view = &view;
    if (described) record.connected_pads = &*described;
    note_setup(frame);
    if (session && ui.cheats_open)
      frame.cheat_rows = build_overlay_rows(session->system->cheats.cheats);
    frame.screens = controls_areas();
    frame.controls_overlay_suppressed = ui.paused;
    frame.controls_aim_key = mouse_aim_key(held_input.captured, held_input.pointer_mode);
    frame.bottom_screen_hint =
        pause_hide_hint(session.has_value(), game_screen_report(*this), open_before, settings.keys);
    // The settings screen whose scroll area keeps the pad's focus in view.
    menu_gui->focus.request = ui.settings_open || (port_mode && ui.options_open)
                                  ? std::optional<std::uint8_t>(ui.menu_page)
                                  : std::nullopt;
    overlay = run_ui_frame(*menu_gui, presenter->window(), frame);
    // The library screen took the new lists (and let their icons go) in this frame.
    if (!frame.in_game && !frame.setup_needed) library.changed = false;
    // Moved out because `frame` ends with this block while the actions are still to be run.
    actions = std::move(frame.actions);
  }

  for (UiAction& action : actions) dispatch_action(std::move(action));

  // Pad navigation follows what the frame's own actions opened and closed.
  const bool open_now = any_menu_open(ui);
  const bool settings_now = settings_shown(ui);
  const auto focus_reset = [this] {
    if (menu_gui != nullptr && menu_gui->pad_navigation_active) menu_gui->focus_top_layer();
  };
  // `menu_was_open` is the state at the end of the last pass, so a menu closed between two passes
  // is noticed here too.
  if (open_before || menu_was_open) {
    if (open_now) {
      // Another menu stayed open, so focus moves only when the settings page came or went.
      if (settings_before != settings_now) focus_reset();
    } else {
      // The last menu has closed. What the pads and the gyro report at this point is read and
      // dropped, not handed on.
      if (pads) (void)pads->held_bound_buttons();
      if (gyro) (void)gyro->take_delta();
      // A waiting keyboard request keeps its navigation state.
      if (!keyboard_request() && menu_gui != nullptr) menu_gui->reset_navigation();
    }
  } else if (open_now && settings_before != settings_now) {
    // With no menu open before, focus is reset only if the settings page is what opened.
    focus_reset();
  }
  menu_was_open = open_now;

  replay_in_between(allow_replay);

  if (!presenter) return;
  const FramePictures pictures = frame_pictures();
  const auto shown = presenter->present_frame(
      host_picture(pictures.top), host_picture(pictures.bottom),
      pictures.right_eye ? host_picture(*pictures.right_eye) : velmor::present::ScreenPicture{},
      overlay);
  // An out-of-date result is passed over and the next pass presents again; other errors end the
  // run.
  if (!shown && !shown.error().is_out_of_date()) {
    log::logger("velmor").error("presentation failed: {}", shown.error().to_string());
    // The run ends with failure rather than as a normal exit.
    exit_requested_flag = true;
    window_failed = true;
  }
}

}  // namespace velmor::app
