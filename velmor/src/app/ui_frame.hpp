// One frame of the menus' GUI over the window: what the menu pass hands it, and the frame the
// presenter draws over the game screens.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-present/src/overlay_output.hpp"
#include "velmor/src/app/seams/library.hpp"
#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/settings/settings_enums.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace velmor::settings {
struct Settings;
}
namespace velmor::menus {
struct RoomView;
namespace kit {
class TextureStore;
}
}  // namespace velmor::menus
namespace velmor::core::services {
struct Request;
}
namespace velmor::gamepad {
struct ConnectedPads;
}

namespace qel {
struct RomProblem;
}

namespace velmor::app {

using UiFrame = velmor::present::OverlayOutput;
using UiMesh = velmor::present::OverlayMesh;

// Physical pixels, or points once divided by the pixels per point.
struct ScreenRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct CheatRow {
  std::string name;
  std::string code;  // the lines joined with line feeds
  bool enabled = false;
  bool enhancement = false;
  std::string notes{};  // joined as the code is
  bool operator==(const CheatRow&) const = default;
};

struct WarmUpState {
  bool shown = false;
  std::uint8_t percent = 0;
};

// The data of the in-game overlay layer, present while a session runs.
struct InGameView {};

struct UiState;
struct App;

// The setup worker's step as the setup screen shows it.
struct BootProgress {
  std::string heading;
  std::string detail;
  float fraction = 0;
};

// The menus' record the windows share in one frame: the menu state and the App values they read.
struct MenuRecord {
  UiState* ui = nullptr;
  bool port_mode = true;     // console-style menus
  std::string game_line;     // the running game's title
  float fps = 0.0F;          // the rate to show
  bool native_code = false;  // the session runs compiled code
  bool fast_forward = false;
  std::span<const std::unique_ptr<seams::RecompileJob>> jobs;
  std::optional<std::string> slot_description;  // the selected slot's age, while paused
  std::chrono::steady_clock::time_point now{};  // the monotonic clock, for the toast
  std::function<void()> request_redraw;
  // The setup screen's: the worker's progress while it runs, else the refused dump's problem
  // and whether a file hovers over the window; the storage in use.
  std::optional<BootProgress> setup_busy;
  const qel::RomProblem* rom_problem = nullptr;
  bool file_hovering = false;
  storage::StorageMode storage_mode = storage::StorageMode::Standard;
  bool storage_forced = false;
  std::optional<std::string> data_folder;
  // The settings page's updates rows: the running version, whether the launcher keeps it up to
  // date, and the update download's bytes so far and expected (0: unknown).
  std::string running_version;
  bool launcher_managed = false;
  std::uint64_t update_done = 0;
  std::uint64_t update_total = 0;
  // The Backend row's: the presenter of this run (none without one) and the setting when the
  // window opened.
  std::optional<settings::Renderer> presenting;
  std::optional<settings::Renderer> renderer_at_start;
  // The dialogs': the title's pending keyboard request, the system clipboard, and the
  // recompile prompt (`App.pending_download`) with the library whose entry it names.
  const core::services::Request* keyboard_request = nullptr;
  std::function<void(std::string_view)> set_clipboard_text;
  std::optional<seams::RecompileRequest>* pending_download = nullptr;
  std::span<const seams::LibraryEntry> library_entries;
  // The multiplayer window's: the room it shows (none outside one) and the store of its icons.
  const std::optional<menus::RoomView>* room_view = nullptr;
  menus::kit::TextureStore* textures = nullptr;
  // The controllers connected now, while the settings page may be shown; none without pads.
  const gamepad::ConnectedPads* connected_pads = nullptr;
  // The library screen's: the application record whose library, settings, jobs, picture and
  // icons it shows and keeps.
  App* app = nullptr;
};

struct MenuFrameInputs {
  WarmUpState warm_up;
  bool bottom_screen_hint = false;
  std::vector<ScreenRect> screens;  // physical pixels
  bool controls_overlay_suppressed = false;
  std::string controls_aim_key = "1";  // the CONTROLS card's lit aim chip
  bool multiplayer_open = false;
  settings::Settings* settings = nullptr;  // the settings page edits them in place
  std::optional<InGameView> in_game;
  bool setup_needed = false;
  std::optional<std::vector<CheatRow>> cheat_rows;
  bool keyboard_request = false;
  // The windows that draw from the frame; none: the stand-ins.
  seams::MenuWindows* windows = nullptr;
  MenuRecord menus;
  seams::UiActions actions;
};

// A GUI texture id as one key: number x 2, plus 1 for a user texture.
[[nodiscard]] constexpr std::uint64_t ui_texture_key(std::uint64_t number, bool user) {
  return number * 2 + (user ? 1 : 0);
}

// The entries that are present, in order.
[[nodiscard]] std::vector<ScreenRect> collect_present_entries(
    std::span<const std::optional<ScreenRect>> entries);

[[nodiscard]] std::vector<CheatRow> build_overlay_rows(
    std::span<const core::cheats::Cheat> records);

}  // namespace velmor::app
