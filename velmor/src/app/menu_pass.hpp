// The per-frame menu pass: the GUI frame's inputs from the application, its actions carried
// out, pad navigation settled, and the present; and the pure steps it is made of.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/input/held_input.hpp"
#include "velmor/src/app/screen_image.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/app/ui_frame.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {
struct Keys;
}

namespace velmor::app {

struct App;

// The pictures one present shows; the second eye only while stereo is on.
struct FramePictures {
  ScreenImage top;
  ScreenImage bottom;
  std::optional<ScreenImage> right_eye;
};

// "saved just now" ... "saved 2 days ago"; a negative age counts as 0.
[[nodiscard]] std::string slot_age_text(std::chrono::seconds age);
// The selected slot's age text from its file's modification time; none without a file.
[[nodiscard]] std::optional<std::string> slot_description(
    const App& app, std::chrono::system_clock::time_point now);

// The game's own report of its screens, when it sends one.
struct GameScreenReport {
  bool valid = false;
  std::uint8_t kind = 0;
  bool wide = false;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

inline constexpr std::uint8_t AUTO_LAYOUT = 5;

// The layout kind in effect: the working copy, or under auto the game's own (5 once 11 frames
// passed without a report, else 2).
[[nodiscard]] std::uint8_t effective_layout_kind(bool session, std::uint8_t layout,
                                                 const std::optional<GameScreenReport>& report,
                                                 std::uint32_t frames_since_report);
// The top screen's width for the layout: 400, 384, 426.6667 or 560 by shape, widened to
// 426.6667 where the kind or the report asks for it.
[[nodiscard]] float layout_top_width(std::uint8_t top_shape, std::uint8_t kind, bool wide);
// The free areas beside each shown screen, in the order left, right, above, below, each at
// least 1 pixel each way.
[[nodiscard]] std::vector<ScreenRect> controls_panel_areas(std::span<const gpu::Rect> screens,
                                                           float window_width, float window_height);

// The mouse-aim key of the mode in use: "2" flying, "3" on foot, "1" off or not captured.
[[nodiscard]] std::string mouse_aim_key(bool captured, input::PointerMode mode);

[[nodiscard]] BootProgress boot_progress(std::uint8_t stage, std::uint64_t done,
                                         std::uint64_t total, bool importing);

struct DlpStatusLine {
  std::string text;
  std::optional<float> fraction;
};
// The guest session's stage as one line; Downloading carries its fraction.
[[nodiscard]] DlpStatusLine dlp_status_line(seams::DlpStage stage, std::uint64_t received,
                                            std::uint64_t total);
[[nodiscard]] DlpStatusLine dlp_status_line(const seams::DlpStopped& stopped);

// How far an in-between frame's position may move before it is replayed again.
[[nodiscard]] float replay_threshold(settings::FpsLimit limit, bool keeps_low_threshold);
// The in-between frame's position for the time since the last game frame: one game frame (two
// emulated frames) spans 0 to 1.
[[nodiscard]] float in_between_position(std::chrono::steady_clock::duration since);

// The pause screen's hint to hide its bottom with H: only over the game's pause screen (first
// state byte 0, second below 9) with no menu open and H bound to nothing.
[[nodiscard]] bool pause_hide_hint(bool session, const std::optional<GameScreenReport>& report,
                                   bool menu_open, const settings::Keys& keys);

}  // namespace velmor::app
