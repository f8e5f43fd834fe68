// The pad navigation of the menus as the per-redraw update sees it: what it is handed once per
// update, its state kept in the application, and the actions and key events it answers with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velmor/src/app/seams/menus.hpp"

namespace velmor::app::seams {

// Held-direction entries: the direction and when it repeats next.
inline constexpr std::uint8_t PAD_NAV_NO_DIRECTION = 2;

struct PadNavState {
  std::optional<std::chrono::steady_clock::time_point> vertical_next{};
  std::uint8_t vertical_dir = PAD_NAV_NO_DIRECTION;  // 0 up, 1 down
  std::optional<std::chrono::steady_clock::time_point> horizontal_next{};
  std::uint8_t horizontal_dir = PAD_NAV_NO_DIRECTION;  // 0 left, 1 right
  bool engaged = false;                                // the pad is steering the menus

  // Both held-direction entries to none.
  void clear_directions() {
    vertical_next.reset();
    vertical_dir = PAD_NAV_NO_DIRECTION;
    horizontal_next.reset();
    horizontal_dir = PAD_NAV_NO_DIRECTION;
  }
  bool operator==(const PadNavState&) const = default;
};

// One update's pad input: the held menu directions (1 = held), then the shortcut presses.
struct PadNavInput {
  std::uint8_t up = 0;
  std::uint8_t down = 0;
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  bool accept = false;
  bool back = false;
  bool lb = false;
  bool lt = false;
  bool open_menu = false;
  bool operator==(const PadNavInput&) const = default;
};

// The menus' state handed with it.
struct PadMenuState {
  bool session = false;
  bool port_mode = false;
  bool paused = false;
  bool options_open = false;
  bool settings_open = false;
  bool side_open = false;  // the cheats or the room window
  bool popup = false;      // a combo box's list is open
  bool key_rebind = false;
  std::uint8_t menu_page = 0;
  bool operator==(const PadMenuState&) const = default;
};

enum class PadNavKind : std::uint8_t {
  OpenPause = 0,
  CloseAll = 1,
  CloseOptions = 2,
  CloseSide = 3,
  CancelKeyRebind = 4,
  OpenOptions = 5,  // argument: the page
  SwitchPage = 6,   // argument: the page; payload: the slide's f32 bits
  End = 0xFF,       // ends the list
};

struct PadNavAction {
  std::uint8_t kind = 0;
  std::uint8_t argument = 0;
  std::uint32_t payload = 0;
  bool operator==(const PadNavAction&) const = default;
};

struct PadNavOutput {
  std::vector<PadNavAction> actions{};
  std::vector<KeyTransition> events{};  // for the menus' next frames
  bool focus_top_layer = false;
  bool pad_mode = false;  // the pad moved through the menus
};

// Once per update, before the GUI frame; the state is changed in place.
using PadEvents = std::function<PadNavOutput(PadNavState& state, const PadNavInput& input,
                                             const PadMenuState& menus,
                                             std::chrono::steady_clock::time_point now)>;

}  // namespace velmor::app::seams
