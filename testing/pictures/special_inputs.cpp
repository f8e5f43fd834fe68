/*
 * Computes two RGBA pictures from integer formulas of each pixel's coordinates, with no random or
 * outside input, so every call gives the same bytes and renders made from them can be held to
 * fixed checksums.
 */
#include "testing/pictures/special_inputs.hpp"

#include <cstddef>

namespace velmor::testing {

std::vector<std::uint8_t> special_top_input() {
  std::vector<std::uint8_t> out(std::size_t{400} * 240 * 4);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* px = out.data() + 4 * (static_cast<std::size_t>(y) * 400 + x);
      // The sum wraps past 255: x = 100, y = 10 gives 310, stored as 54.
      px[0] = static_cast<std::uint8_t>((x * 3 + y) % 256);
      px[1] = static_cast<std::uint8_t>((y * 5) % 256);
      px[2] = static_cast<std::uint8_t>((x ^ y) % 256);
      px[3] = 0xFF;
    }
  }
  return out;
}

std::vector<std::uint8_t> special_bottom_input() {
  std::vector<std::uint8_t> out(std::size_t{320} * 240 * 4);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* px = out.data() + 4 * (static_cast<std::size_t>(y) * 320 + x);
      px[0] = static_cast<std::uint8_t>((x * 7) % 256);
      px[1] = static_cast<std::uint8_t>((x + y * 2) % 256);
      // y ends at 239, so this falls from 255 to 16 without wrapping.
      px[2] = static_cast<std::uint8_t>(255 - y);
      px[3] = 0xFF;
    }
  }
  return out;
}

}  // namespace velmor::testing
