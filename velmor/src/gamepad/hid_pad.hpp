// The native HID pad as the motion-controller reader publishes it, and the source the gamepad
// input copies it from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::gamepad {

struct HidPadSnapshot {
  std::string name;
  float left_x = 0;  // -1..1, positive up for y
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  std::uint32_t buttons = 0;  // pad button mask
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  friend bool operator==(const HidPadSnapshot&, const HidPadSnapshot&) = default;
};

// Whoever holds the HID device open; nothing while it has not started or holds no pad.
class HidPadSource {
 public:
  virtual ~HidPadSource() = default;
  [[nodiscard]] virtual std::optional<HidPadSnapshot> hid_pad() = 0;
  // The name of the motion controller it holds open, whether or not it is a pad.
  [[nodiscard]] virtual std::optional<std::string> motion_device_name() { return std::nullopt; }
};

}  // namespace velmor::gamepad
