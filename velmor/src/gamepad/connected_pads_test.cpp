// The connected controllers the options screens show.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"

namespace velmor::gamepad {
namespace {

using Names = std::vector<std::string>;

// Checks the list of controllers built by connected_pads() with pads on all three back-ends at
// once, then with only a motion device. Devices are set on the rig and poll() runs before the list
// is read, because the XInput slots and the library's events are brought up to date there.
class ConnectedPadsTest : public testing::PadRig {};

TEST_F(ConnectedPadsTest, NamesInOrderWithNumberedXInputPadsAndTheStrongestSticks) {
  *hid = testing::hid_snapshot_of(0x054C, 0x0CE6);
  (*hid)->name = "Sony DualSense";
  (*hid)->right_x = 0.3F;
  // -16384 / 32768 is -0.5; this is the only tilted left stick, so it becomes the preview.
  xinput->pads[1] = XInputGamepad{.thumb_lx = -16384};  // left (-0.5, 0)
  // Both axes full give (1, 1), which is longer than the HID pad's 0.3.
  xinput->pads[3] = XInputGamepad{.thumb_rx = 32767, .thumb_ry = 32767};
  auto pads = make();
  pads->init_pad_library();
  testing::VirtualPad pad("Generic Gamepad", 0x1234, 0x5678);
  (void)pads->poll();
  const ConnectedPads seen = pads->connected_pads();
  EXPECT_EQ(seen.names, (Names{"Sony DualSense", "Xbox Controller (XInput)",
                               "Xbox Controller (XInput #2)", "Generic Gamepad"}));
  EXPECT_EQ(seen.left, (Stick{-0.5F, 0}));
  EXPECT_EQ(seen.right, (Stick{1, 1}));
  // Two Xbox pads are listed as well, but the HID pad's name comes first and decides.
  EXPECT_EQ(seen.kind, PadStyle::PlayStation);
}

TEST_F(ConnectedPadsTest, KindFromTheMotionDeviceWhenNoControllerIsListed) {
  auto pads = make();
  (void)pads->poll();
  ConnectedPads seen = pads->connected_pads();
  EXPECT_TRUE(seen.names.empty());
  // With neither a pad nor a motion device there is no name to judge by, so the kind stays empty.
  EXPECT_EQ(seen.kind, std::nullopt);
  EXPECT_EQ(seen.left, Stick{});
  EXPECT_EQ(seen.right, Stick{});

  *motion_name = "Nintendo Joy-Con (L)";
  seen = pads->connected_pads();
  EXPECT_EQ(seen.motion_device_name, "Nintendo Joy-Con (L)");
  EXPECT_EQ(seen.kind, PadStyle::Nintendo);

  // A listed controller decides over the motion device.
  xinput->pads[0] = XInputGamepad{};
  // The clock has to move on before poll()'s unforced XInput refresh picks up the new pad.
  advance(std::chrono::milliseconds(500));
  (void)pads->poll();
  seen = pads->connected_pads();
  EXPECT_EQ(seen.names, Names{"Xbox Controller (XInput)"});
  EXPECT_EQ(seen.kind, PadStyle::Xbox);
  EXPECT_EQ(seen.left, Stick{});  // at rest
}

}  // namespace
}  // namespace velmor::gamepad
