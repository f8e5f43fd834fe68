// Classifying HID devices as motion controllers.
#include "velmor/src/gyro/motion_device.hpp"

#include <array>

#include "velmor-base/src/text.hpp"

namespace velmor::gyro {
namespace {

// Picks motion controllers out of a list of HID devices and describes each one for the gyro
// reader. A device first has to match a vendor and product pair; then its interface number or
// usage page decides whether this particular interface is the controller, and how firmly that is
// known. Rank and fallback name come from the table row of the matched kind. No state is kept
// between calls.
struct KindRow {
  MotionDeviceKind kind;
  std::uint16_t vendor;
  std::array<std::uint16_t, 3> products;  // 0: none
  std::string_view kind_name;
  std::string_view default_name;
  std::uint8_t priority;
};

// Rows must stand in the order of MotionDeviceKind, because row_of uses the enum value as an
// index. Wiimote is 5, so it takes the sixth place although its priority of 32 lies between the
// two Joy-Cons.
constexpr std::array<KindRow, 7> KIND_TABLE = {{
    {MotionDeviceKind::DualSense, 0x054C, {0x0CE6, 0x0DF2, 0}, "DualSense", "DualSense", 40},
    {MotionDeviceKind::DualShock4,
     0x054C,
     {0x05C4, 0x09CC, 0x0BA0},
     "DualShock4",
     "DualShock 4",
     40},
    {MotionDeviceKind::SwitchPro, 0x057E, {0x2009, 0, 0}, "SwitchPro", "Switch Pro Controller", 40},
    {MotionDeviceKind::JoyConRight,
     0x057E,
     {0x2007, 0, 0},
     "JoyConRight",
     "Nintendo Joy-Con (R)",
     35},
    {MotionDeviceKind::JoyConLeft,
     0x057E,
     {0x2006, 0, 0},
     "JoyConLeft",
     "Nintendo Joy-Con (L)",
     30},
    {MotionDeviceKind::Wiimote, 0x057E, {0x0306, 0x0330, 0}, "Wiimote", "Nintendo Wii Remote", 32},
    {MotionDeviceKind::SteamDeck, 0x28DE, {0x1205, 0x12FE, 0}, "SteamDeck", "Steam Deck", 10},
}};

const KindRow& row_of(MotionDeviceKind kind) {
  return KIND_TABLE[static_cast<std::size_t>(kind)];
}

constexpr std::uint16_t DECK_VENDOR = 0x28DE;
constexpr int DECK_CONTROLLER_INTERFACE = 2;

}  // namespace

std::string_view kind_name(MotionDeviceKind kind) {
  return row_of(kind).kind_name;
}
std::string_view default_name(MotionDeviceKind kind) {
  return row_of(kind).default_name;
}

std::optional<MotionDeviceKind> kind_of(std::uint16_t vendor, std::uint16_t product) {
  // Free product slots in the table hold 0, so without this line product 0 of vendor 0x057E would
  // match the SwitchPro row.
  if (product == 0) return std::nullopt;
  for (const KindRow& row : KIND_TABLE) {
    if (row.vendor != vendor) continue;
    for (const std::uint16_t p : row.products) {
      if (p == product) return row.kind;
    }
  }
  return std::nullopt;
}

std::optional<MotionDevice> motion_device_info(const HidDeviceInfo& device) {
  const auto kind = kind_of(device.vendor_id, device.product_id);
  if (!kind) return std::nullopt;
  std::uint8_t match = 0;
  // For this vendor the interface number outranks the usage page: interface 0 is refused even on
  // page 0xFFFF, and the page is consulted just when the number is negative.
  if (device.vendor_id == DECK_VENDOR) {
    if (device.interface_number == DECK_CONTROLLER_INTERFACE) {
      match = MATCH_DECLARED;
    } else if (device.interface_number < 0 &&
               (device.usage_page == 0xFFFF || device.usage_page == 0xFF00)) {
      match = MATCH_ACCEPTED;
    } else {
      return std::nullopt;
    }
  } else if (device.usage_page == 0) {
    // Page 0 says nothing about the interface, so the ids alone carry it, at the lower match.
    match = MATCH_ACCEPTED;
  } else if (device.usage_page == 1 && (device.usage == 4 || device.usage == 5)) {
    match = MATCH_DECLARED;  // joystick or game pad
  } else {
    return std::nullopt;
  }
  const KindRow& row = row_of(*kind);
  // A name of nothing but whitespace counts as missing; other names are kept untrimmed.
  const bool blank = base::trim_whitespace(device.product).empty();
  return MotionDevice{.path = device.path,
                      .priority = row.priority,
                      .match = match,
                      .vendor_id = device.vendor_id,
                      .product_id = device.product_id,
                      .bluetooth = device.bus == HidBus::Bluetooth,
                      .kind = *kind,
                      .name = blank ? std::string(row.default_name) : device.product};
}

std::vector<MotionDevice> collect_hid_devices(std::span<const HidDeviceInfo> devices) {
  std::vector<MotionDevice> found;
  for (const HidDeviceInfo& device : devices) {
    if (auto info = motion_device_info(device)) found.push_back(std::move(*info));
  }
  return found;
}

}  // namespace velmor::gyro
