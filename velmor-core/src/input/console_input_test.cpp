// The stored form of the console input, byte by byte.
#include "velmor-core/src/input/console_input.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::core::input {
// Named so that the files of a unity build do not share helpers.
namespace console_input_test {

TEST(ConsoleInput, StoredFormPutsEachFieldAtItsOffset) {
  const ConsoleInput in{BUTTON_A | BUTTON_ZR, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f, -2.0f, 1, 319, 239};
  const auto bytes = encode(in);
  const std::array<std::uint8_t, CONSOLE_INPUT_SIZE> expected{
      0x01, 0x80, 0x00, 0x00,  // buttons
      0x00, 0x00, 0x80, 0x3F,  // circle_x 1.0
      0x00, 0x00, 0x80, 0xBF,  // circle_y -1.0
      0x00, 0x00, 0x00, 0x3F,  // cstick_x 0.5
      0x00, 0x00, 0x00, 0xBF,  // cstick_y -0.5
      0x00, 0x00, 0x80, 0x3E,  // tilt_x 0.25
      0x00, 0x00, 0x00, 0xC0,  // tilt_y -2.0
      0x01, 0x00,              // touch_active
      0x3F, 0x01,              // touch_x 319
      0xEF, 0x00,              // touch_y 239
      0x00, 0x00,              // padding
  };
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode(bytes), in);
}

TEST(ConsoleInput, DecodeNeedsTheWholeRecord) {
  const auto bytes = encode(ConsoleInput{});
  EXPECT_EQ(decode(base::Bytes(bytes).first(35)), std::nullopt);
  std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0xAA);
  EXPECT_EQ(decode(longer), ConsoleInput{});
}

}  // namespace console_input_test
}  // namespace velmor::core::input
