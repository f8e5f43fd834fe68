// The motion controllers the gyro reader talks to over HID: which devices count, their kind,
// name and rank.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gyro {

enum class MotionDeviceKind : std::uint8_t {
  DualSense,
  DualShock4,
  SwitchPro,
  JoyConRight,
  JoyConLeft,
  Wiimote,
  SteamDeck,
};

// The kind's name as the log prints it ("DualSense", "JoyConRight", ...).
[[nodiscard]] std::string_view kind_name(MotionDeviceKind kind);
// The name of a device that gives none ("Nintendo Joy-Con (R)", ...).
[[nodiscard]] std::string_view default_name(MotionDeviceKind kind);

enum class HidBus : std::uint8_t { Unknown, Usb, Bluetooth, I2c, Spi };

// One HID device as the platform lists it.
struct HidDeviceInfo {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  int interface_number = -1;  // negative: the platform does not tell
  HidBus bus = HidBus::Unknown;
  std::string product;  // the product string, possibly empty
  std::string path;     // opaque
};

// A match of 3: the interface says it is a game controller; 2: accepted without that.
inline constexpr std::uint8_t MATCH_DECLARED = 3;
inline constexpr std::uint8_t MATCH_ACCEPTED = 2;

struct MotionDevice {
  std::string path;
  std::uint8_t priority = 0;
  std::uint8_t match = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool bluetooth = false;
  MotionDeviceKind kind = MotionDeviceKind::DualSense;
  std::string name;

  friend bool operator==(const MotionDevice&, const MotionDevice&) = default;
};

// The kind of a vendor and product, when the table lists them.
[[nodiscard]] std::optional<MotionDeviceKind> kind_of(std::uint16_t vendor, std::uint16_t product);

[[nodiscard]] std::optional<MotionDevice> motion_device_info(const HidDeviceInfo& device);
// The accepted devices, in list order.
[[nodiscard]] std::vector<MotionDevice> collect_hid_devices(std::span<const HidDeviceInfo> devices);

}  // namespace velmor::gyro
