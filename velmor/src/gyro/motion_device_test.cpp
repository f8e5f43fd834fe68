// Which HID devices count as motion controllers.
#include "velmor/src/gyro/motion_device.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmor::gyro {
namespace {

// Checks which HID devices are taken as motion controllers and what gets recorded about them. This
// helper builds one device entry with a fixed path, a default name and the USB bus, so a test row
// spells out just what matters to it. The table test sends single entries through
// motion_device_info, and the list test sends several through collect_hid_devices to check order
// and bus.
HidDeviceInfo listed_device(std::uint16_t vendor, std::uint16_t product, std::uint16_t page,
                            std::uint16_t usage, int interface, const char* product_name = "Pad",
                            HidBus bus = HidBus::Usb) {
  return HidDeviceInfo{.vendor_id = vendor,
                       .product_id = product,
                       .usage_page = page,
                       .usage = usage,
                       .interface_number = interface,
                       .bus = bus,
                       .product = product_name,
                       .path = "/dev/hidraw7"};
}

// Runs one device per row. For a refused device the match, priority and name in the row are
// placeholders that are not compared.
TEST(MotionDeviceInfo, ClassificationRules) {
  struct Case {
    const char* what;
    HidDeviceInfo device;
    // Empty when the device must be refused.
    std::optional<MotionDeviceKind> kind;
    std::uint8_t match, priority;
    const char* name;
  };
  using K = MotionDeviceKind;
  // Accepted devices stand beside near misses that fail on one point: a listed DualShock 4 with
  // usage 6 instead of 4 or 5, a Pro Controller on page 12, a Deck on interface 0 instead of 2.
  // The blank name " \t" has to give the table's default name, while "Pad" has to come through
  // unchanged.
  const Case cases[] = {
      {"DualSense game pad", listed_device(0x054C, 0x0CE6, 1, 5, 3, "Wireless Controller"),
       K::DualSense, 3, 40, "Wireless Controller"},
      {"DualSense Edge joystick", listed_device(0x054C, 0x0DF2, 1, 4, 3), K::DualSense, 3, 40,
       "Pad"},
      {"DualShock 4 on page 0, blank name", listed_device(0x054C, 0x09CC, 0, 0, -1, " \t"),
       K::DualShock4, 2, 40, "DualShock 4"},
      {"Sony, product not listed", listed_device(0x054C, 0x1234, 1, 5, 0), std::nullopt, 0, 0, ""},
      {"page 1, a keyboard's usage", listed_device(0x054C, 0x05C4, 1, 6, 0), std::nullopt, 0, 0,
       ""},
      {"another page", listed_device(0x057E, 0x2009, 12, 1, 0), std::nullopt, 0, 0, ""},
      {"Pro Controller", listed_device(0x057E, 0x2009, 1, 5, 0, ""), K::SwitchPro, 3, 40,
       "Switch Pro Controller"},
      {"Joy-Con (R)", listed_device(0x057E, 0x2007, 1, 4, 0, ""), K::JoyConRight, 3, 35,
       "Nintendo Joy-Con (R)"},
      {"Joy-Con (L)", listed_device(0x057E, 0x2006, 0, 0, 0, ""), K::JoyConLeft, 2, 30,
       "Nintendo Joy-Con (L)"},
      {"Wii Remote Plus", listed_device(0x057E, 0x0330, 1, 5, 0, ""), K::Wiimote, 3, 32,
       "Nintendo Wii Remote"},
      {"Deck interface 2", listed_device(0x28DE, 0x1205, 1, 0, 2, ""), K::SteamDeck, 3, 10,
       "Steam Deck"},
      {"Deck, no interface, page FFFF", listed_device(0x28DE, 0x12FE, 0xFFFF, 1, -1), K::SteamDeck,
       2, 10, "Pad"},
      {"Deck, no interface, page FF00", listed_device(0x28DE, 0x1205, 0xFF00, 1, -1), K::SteamDeck,
       2, 10, "Pad"},
      {"Deck, interface 0", listed_device(0x28DE, 0x1205, 0xFFFF, 1, 0), std::nullopt, 0, 0, ""},
      {"Deck, no interface, page 1", listed_device(0x28DE, 0x1205, 1, 5, -1), std::nullopt, 0, 0,
       ""},
      {"Valve, another product", listed_device(0x28DE, 0x1142, 1, 5, 2), std::nullopt, 0, 0, ""},
      {"another vendor", listed_device(0x045E, 0x028E, 1, 5, 0), std::nullopt, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = motion_device_info(c.device);
    // Has to be an ASSERT, since the lines below dereference both optionals. It ends the whole
    // test, so rows after a mismatch do not run.
    ASSERT_EQ(info.has_value(), c.kind.has_value());
    if (!info) continue;
    EXPECT_EQ(info->kind, *c.kind);
    EXPECT_EQ(info->match, c.match);
    EXPECT_EQ(info->priority, c.priority);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->path, "/dev/hidraw7");
    // No row passes a bus, so USB applies throughout; the Bluetooth flag is covered by the list
    // test.
    EXPECT_FALSE(info->bluetooth);
  }
}

TEST(CollectHidDevices, KeepsTheAcceptedInListOrderWithTheirBus) {
  // The refused device comes first, and the Joy-Con with priority 30 stands before the DualSense
  // with 40. The result therefore shows both that refused entries leave no gap and that nothing is
  // sorted by priority.
  const std::vector<HidDeviceInfo> devices = {
      listed_device(0x045E, 0x028E, 1, 5, 0),
      listed_device(0x057E, 0x2006, 1, 5, 0, "L", HidBus::Bluetooth),
      listed_device(0x054C, 0x0CE6, 1, 5, 0, "DS"),
  };
  const auto found = collect_hid_devices(devices);
  // Stops on a wrong size before the elements are indexed.
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].kind, MotionDeviceKind::JoyConLeft);
  EXPECT_TRUE(found[0].bluetooth);
  EXPECT_EQ(found[1].kind, MotionDeviceKind::DualSense);
  EXPECT_EQ(found[1].vendor_id, 0x054C);
  EXPECT_EQ(kind_name(MotionDeviceKind::JoyConRight), "JoyConRight");
}

}  // namespace
}  // namespace velmor::gyro
