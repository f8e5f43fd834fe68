// The host's gamepads over three back-ends (SDL's game controllers, XInput, the native HID pad
// of the motion-controller reader), each controller counted once: the buttons that went down,
// the buttons held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/src/gamepad/admission.hpp"
#include "velmor/src/gamepad/aim.hpp"
#include "velmor/src/gamepad/hid_pad.hpp"
#include "velmor/src/gamepad/pad_style.hpp"
#include "velmor/src/gamepad/xinput.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::core::input {
struct ConsoleInput;
}

namespace velmor::gamepad {

class SdlPads;
struct LibraryPad;
struct PadPass;

// The gyro's rotation since the last call, in turns, each within -1..1 (yaw-like x, then pitch
// y); (0, 0) when there is none.
using GyroDelta = std::function<std::array<float, 2>()>;

// What the gamepad input reads besides SDL; the defaults are the system's.
struct PadSources {
  std::unique_ptr<XInputSource> xinput;  // none: load_xinput()'s (none on Linux)
  std::unique_ptr<HidPadSource> hid;     // none: no HID pad
  PadClock clock;                        // none: the steady clock
  GyroDelta take_delta;                  // none: no gyro
};

struct Stick {
  float x = 0;
  float y = 0;  // positive up

  friend bool operator==(const Stick&, const Stick&) = default;
};

// What the options screens show of the connected controllers.
struct ConnectedPads {
  std::vector<std::string> names;  // HID device, XInput pads, admitted library pads
  std::optional<std::string> motion_device_name;
  Stick left;  // the strongest of each, (0, 0) when none is off centre
  Stick right;
  std::optional<PadStyle> kind;  // never Generic
};

// Menu directions packed as bytes 0-3: up, down, left, right (1 = held).
inline constexpr std::uint32_t MENU_UP = 1U << 0;
inline constexpr std::uint32_t MENU_DOWN = 1U << 8;
inline constexpr std::uint32_t MENU_LEFT = 1U << 16;
inline constexpr std::uint32_t MENU_RIGHT = 1U << 24;

class GamepadInput {
 public:
  // Reads VELMOR_XINPUT and VELMOR_HID_GAMEPAD (off only for "0", "no" or "false").
  explicit GamepadInput(const settings::PadButtons& bindings, PadSources sources = {});
  ~GamepadInput();
  GamepadInput(const GamepadInput&) = delete;
  GamepadInput& operator=(const GamepadInput&) = delete;

  // Starts the library back-end once (on the main thread, after the window exists); later
  // calls do nothing. Failures are logged.
  void init_pad_library();

  // The codes that went down since the last poll, each once: HID, library events, XInput
  // slots 0-3.
  [[nodiscard]] std::vector<std::uint16_t> poll();
  [[nodiscard]] bool is_button_down(std::uint16_t code);
  // Records the bound buttons (and Back, Home, L3) held now; returns how many.
  std::size_t held_bound_buttons();
  // Keeps only the held-listed codes that are still down (the shell's every redraw).
  void drop_released_held_buttons();

  // ORs the console buttons of held pad buttons into the record and puts the strongest pad
  // sticks in when they beat the record's (console_input.cpp). Back is left out when
  // `reserve_back`, the sprint slot's button when `reserve_sprint`.
  core::input::ConsoleInput to_console_input(core::input::ConsoleInput& input, bool reserve_back,
                                             bool reserve_sprint);
  // The longest left stick longer than the threshold, or (0, 0).
  [[nodiscard]] Stick strongest_left_stick(float threshold);
  // The held menu directions (menu_navigation.cpp); changes nothing.
  [[nodiscard]] std::uint32_t menu_navigation();
  // The controllers connected now (connected_pads.cpp); changes nothing.
  [[nodiscard]] ConnectedPads connected_pads();
  // The frame's aim message from the right stick and the gyro, with the camera actions taken
  // out of the record and the vehicle taps put in (aim.cpp).
  AimMessage aim_from_stick(std::uint32_t mode, const AimSettings& settings,
                            core::input::ConsoleInput& input);
  // Forgets the aim's latched mode, button edges, waiting presses and taps (a game-state reset).
  void clear_aim_tracking() { aim_ = {}; }

  [[nodiscard]] std::optional<HidPadSnapshot> hid_snapshot();
  // The XInput slots that count in a pass with this HID snapshot.
  [[nodiscard]] std::array<XInputSlot, 4> xinput_states(
      const std::optional<HidPadSnapshot>& hid) const;
  [[nodiscard]] bool admits_pad(const LibraryPadInfo& pad, const std::optional<HidPadSnapshot>& hid,
                                bool xinput_has_pad) const;

  void set_bindings(const settings::PadButtons& bindings) { bindings_ = bindings; }
  // Takes `pad_deadzone` as it is; the shell clamps it to 0.03-0.3.
  void set_deadzone(float deadzone) { deadzone_ = deadzone; }
  void set_hid_source(std::unique_ptr<HidPadSource> hid);
  void set_gyro_delta(GyroDelta take_delta) { take_delta_ = std::move(take_delta); }

  [[nodiscard]] bool pad_active() const { return pad_active_; }
  [[nodiscard]] const std::vector<std::uint16_t>& held_buttons() const { return held_; }
  [[nodiscard]] float deadzone() const { return deadzone_; }
  [[nodiscard]] bool xinput_enabled() const { return xinput_on_; }
  [[nodiscard]] bool hid_enabled() const { return hid_on_; }
  [[nodiscard]] bool has_pad_library() const { return library_ != nullptr; }

 private:
  // The connected library pads now (none without the library).
  [[nodiscard]] std::vector<LibraryPad> library_pads() const;
  [[nodiscard]] static bool any_connected(const std::array<XInputSlot, 4>& slots);
  [[nodiscard]] bool any_admitted(const std::vector<LibraryPad>& pads,
                                  const std::optional<HidPadSnapshot>& hid,
                                  bool xinput_has_pad) const;
  [[nodiscard]] bool is_held_listed(std::uint16_t code) const;
  void clear_library_mask();
  // The sources of one reading pass (pad_pass.hpp).
  [[nodiscard]] PadPass read_pass();
  [[nodiscard]] bool action_usable(std::uint16_t code, bool sprint_on_foot) const;
  void handle_library_events(std::vector<std::uint16_t>& pressed,
                             const std::optional<HidPadSnapshot>& hid, bool xinput_has_pad,
                             bool& connected);

  std::unique_ptr<SdlPads> library_;
  std::vector<std::uint16_t> held_;
  XInputPads xinput_;
  std::unique_ptr<HidPadSource> hid_;
  GyroDelta take_delta_;
  AimState aim_;
  settings::PadButtons bindings_;
  std::array<std::uint32_t, 4> previous_xinput_{};
  std::uint32_t previous_hid_ = 0;
  float deadzone_ = 0.1F;
  std::uint32_t event_mask_ = 0;
  bool library_attempted_ = false;
  bool hid_on_ = true;
  bool xinput_on_ = true;
  bool pad_active_ = false;
  bool left_trigger_held_ = false;
  bool right_trigger_held_ = false;
};

}  // namespace velmor::gamepad
