// The running title: its System and what the front end keeps beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel-common/src/pointer/aim_mode.hpp"
#include "qel-common/src/pointer/touch_regions.hpp"
#include "velmor/src/app/seams/session_services.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

// The port's aim and game-mode record of a session: the game integration's aim-mode words
// first, then the screen and game-mode tracking of the frame step, all at their start values.
struct AimGameState : qel::pointer::AimModeState {
  bool alternate_layout = false;     // the H key's alternate layout of the game screen
  std::uint16_t restore_layout = 0;  // the second layout value it gives back when switched off
  std::uint32_t fps_frames = 0;
  float fps = 0.0F;                     // measured emulated frames per second
  std::uint32_t mode_age = 0xFFFFFFFF;  // frames since the game reported its mode; saturates
  std::uint32_t game_mode = 0;          // the last reported mode: 1 on foot, 2 flying, 3 vehicle
  std::uint8_t stage_kind = 2;          // 2: none detected
  std::uint8_t stage_chapter = 0;
  bool flying = false;
  bool is_port_title = false;
  bool bottom_toggle_request = false;
  // The last aim tick read the game's menu record: a click touches the menu, it does not take
  // the pointer for aiming.
  bool menu_scene = false;
  // The pointer mapping of the game screen the capture decision chose last.
  qel::pointer::PointerMapper mapper;
};

// How a session begins: when, and the ported game's stage archives of its image.
struct SessionStart {
  std::chrono::steady_clock::time_point now{};
  std::chrono::system_clock::time_point wall_now{};
  // Run over the image of the ported game only.
  std::function<std::vector<seams::StageArchive>(const ::velmor::fs::GameImage&)>
      list_stage_archives;
};

// The input capture of a boot, from VELMOR_RECORD and VELMOR_REPLAY.
struct CaptureOptions {
  std::optional<std::filesystem::path> record_path;
  std::uint64_t clock_ms = 0;  // local wall-clock time, ms since 1900-01-01, when read
  std::optional<seams::InputReplay> replay;
};

// The host's local wall-clock time at `utc` in ms since 1900-01-01: the UTC milliseconds since
// 1970 (0 before), plus the 70 years, plus the local offset from UTC then.
[[nodiscard]] std::uint64_t console_clock_ms(std::chrono::system_clock::time_point utc);

// The display name of a title with no library entry: the SMDH title when it is not empty, else
// the file stem of the dump (".hidden" and ".." whole), invalid UTF-8 replaced.
[[nodiscard]] std::string title_display_name(const std::filesystem::path& dump,
                                             const std::optional<std::string>& smdh_title);

// VELMOR_LOAD_SLOT's slot: an optional "+", then decimal digits only, 1 to 9.
[[nodiscard]] std::optional<std::uint8_t> parse_load_slot(std::string_view text);

struct Session {
  // The record of a freshly booted System; the stage archives are listed first for the ported
  // game.
  Session(std::unique_ptr<core::System> booted, std::filesystem::path dump, std::string title,
          const SessionStart& start);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // The title ID of the game image; none for a System without one (the test pattern).
  [[nodiscard]] std::optional<std::uint64_t> title_id() const;

  std::unique_ptr<core::System> system;
  std::filesystem::path path;  // the dump the session runs
  std::string name;            // the display name
  std::vector<seams::StageArchive> stage_archives;
  std::unique_ptr<seams::InputRecorder> recorder;
  std::optional<seams::InputReplay> replay;
  // The start of the current frame-rate window, restarted by the frame step.
  std::chrono::steady_clock::time_point started_at;
  std::uint64_t frame_count = 0;
  std::uint64_t started_unix = 0;  // seconds since 1970; 0 for a clock before that
  AimGameState aim;
  bool is_port_title = false;
};

}  // namespace velmor::app
