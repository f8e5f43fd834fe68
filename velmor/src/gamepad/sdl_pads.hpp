// The gamepad library back-end over SDL's game controllers: their events and their state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/gamepad/admission.hpp"

namespace velmor::gamepad {

// One library pad as read now.
struct LibraryPad {
  std::int32_t id = -1;  // the library's instance id
  LibraryPadInfo info;
  std::array<bool, 20> pressed{};  // by code
  float left_trigger = 0;          // 0..1
  float right_trigger = 0;
  float left_x = 0;  // -1..1, positive up for y
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  float dpad_x = 0;  // the joystick's first hat: -1, 0 or 1
  float dpad_y = 0;

  [[nodiscard]] bool is_pressed(std::uint16_t code) const {
    return code < pressed.size() && pressed[code];
  }
  // Pressed, or for the analog triggers (9, 10) a value of 0.4 or more.
  [[nodiscard]] bool is_down(std::uint16_t code) const;
};

enum class PadEventKind { Connected, Disconnected, Pressed, Released, ValueChanged };

struct PadEvent {
  PadEventKind kind = PadEventKind::Connected;
  LibraryPadInfo pad;      // the pad as it was when the event was taken
  std::uint16_t code = 0;  // button events: the pad button code (0 for a button without one)
  float value = 0;         // value changes: 0..1
};

// A trigger counts as held from this value on.
inline constexpr float TRIGGER_PRESS = 0.4F;

class SdlPads {
 public:
  // Starts SDL's game-controller subsystem (its HIDAPI drivers off: the HID devices belong to
  // the motion-controller reader). On the main thread.
  [[nodiscard]] static base::Result<std::unique_ptr<SdlPads>, std::string> start();
  ~SdlPads();
  SdlPads(const SdlPads&) = delete;
  SdlPads& operator=(const SdlPads&) = delete;

  // Updates the pads' state and takes the pads' events from SDL's queue (the joystick events
  // are dropped), opening pads as they are added and closing them as they go.
  [[nodiscard]] std::vector<PadEvent> drain();
  // The open pads in the order they connected.
  [[nodiscard]] std::vector<LibraryPad> pads() const;

 private:
  SdlPads() = default;
  struct Open;
  std::map<std::int32_t, std::unique_ptr<Open>> open_;
};

}  // namespace velmor::gamepad
