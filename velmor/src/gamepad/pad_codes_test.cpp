// Pad button bits, and masks turned into codes.
#include "velmor/src/gamepad/pad_codes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::gamepad {
namespace {

// Checks that the codes map one to one onto bits 0-16 without gaps, and that a mask turns back
// into codes in the order of the list given.
TEST(PadButtonBit, EveryCodeButZeroThreeAndSixHasItsOwnBitBelow17) {
  std::uint32_t seen = 0;
  for (std::uint16_t code = 0; code < 40; ++code) {
    const std::uint32_t bit = pad_button_bit(code);
    const bool has_bit = code >= 1 && code <= 19 && code != 3 && code != 6;
    EXPECT_EQ(bit != 0, has_bit) << code;
    // `seen` gathers the bits of the earlier codes, so an overlap means two codes share one.
    EXPECT_EQ(seen & bit, 0U) << code;
    seen |= bit;
  }
  EXPECT_EQ(seen, 0x1FFFFU);
  EXPECT_EQ(pad_button_bit(1), 1U << 0);
  EXPECT_EQ(pad_button_bit(5), 1U << 3);
  EXPECT_EQ(pad_button_bit(7), 1U << 4);
  EXPECT_EQ(pad_button_bit(19), 1U << 16);
}

TEST(CollectPressedButtons, KeepsListOrderAndDropsCodesWithoutBits) {
  const std::vector<std::uint16_t> codes = {19, 3, 1, 6, 10, 0, 25};
  // With all bits set, only 3, 6, 0 and 25 drop out, having no bit to match.
  EXPECT_EQ(collect_pressed_buttons(0xFFFFFFFF, codes), (std::vector<std::uint16_t>{19, 1, 10}));
  EXPECT_EQ(collect_pressed_buttons(pad_button_bit(10), codes), (std::vector<std::uint16_t>{10}));
  EXPECT_TRUE(collect_pressed_buttons(0, codes).empty());
}

}  // namespace
}  // namespace velmor::gamepad
