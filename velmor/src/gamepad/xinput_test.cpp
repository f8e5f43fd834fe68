// XINPUT_GAMEPAD conversion.
#include "velmor/src/gamepad/xinput.hpp"

#include <gtest/gtest.h>

namespace velmor::gamepad {
namespace {

// Checks the conversion of raw stick, button and trigger values into floats and one button mask,
// including both ends of the stick range and both sides of the trigger threshold.
TEST(XInputToSlot, SticksScaleBySideAndButtonsMapToMaskBits) {
  XInputGamepad pad;
  pad.thumb_lx = 32767;
  pad.thumb_ly = -32768;
  // Negative values are divided by 32768, so this is exactly -0.5 and can be compared without a
  // tolerance.
  pad.thumb_rx = -16384;
  pad.thumb_ry = 0;
  pad.buttons = 0x1000 | 0x8000 | 0x0400 | 0x0008;  // A, Y, guide, d-pad right
  const XInputSticks s = xinput_to_slot(pad);
  EXPECT_EQ(s.left_x, 1.0F);
  EXPECT_EQ(s.left_y, -1.0F);
  EXPECT_EQ(s.right_x, -0.5F);
  EXPECT_EQ(s.right_y, 0.0F);
  EXPECT_EQ(s.buttons, (1U << 0) | (1U << 2) | (1U << 10) | (1U << 16));
}

TEST(XInputToSlot, TriggerBytesCountFrom102) {
  struct Case {
    std::uint8_t left, right;
    std::uint32_t mask;
  };
  // Each trigger is tried alone and then both together, to show that they set separate bits.
  for (const Case c : {Case{101, 0, 0}, Case{102, 0, 1U << 6}, Case{0, 101, 0},
                       Case{0, 255, 1U << 7}, Case{102, 102, (1U << 6) | (1U << 7)}}) {
    XInputGamepad pad;
    pad.left_trigger = c.left;
    pad.right_trigger = c.right;
    EXPECT_EQ(xinput_to_slot(pad).buttons, c.mask) << int{c.left} << " " << int{c.right};
  }
}

}  // namespace
}  // namespace velmor::gamepad
