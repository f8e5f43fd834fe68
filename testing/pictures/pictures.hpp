// Pictures that tests draw: a checksum to compare against, and a PNG written when the checksum
// differs (or always, with VELMOR_WRITE_PICTURES set) so that a person can look at it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmor::testing {

struct Picture {
  int width = 0;
  int height = 0;
  // Row by row from the top, R in the lowest byte, A in the highest.
  std::vector<std::uint32_t> pixels;

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h)) {}
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// FNV-1a over the pixels' bytes in memory order (R, G, B, A).
[[nodiscard]] std::uint64_t picture_checksum(const Picture& picture);

// Success when the checksum is `expected`; otherwise the PNG goes to pictures/<name>.png below
// the working directory and the message says where.
[[nodiscard]] ::testing::AssertionResult picture_matches(const Picture& picture,
                                                         std::uint64_t expected,
                                                         std::string_view name);

// Success when both are of one size and every channel of every pixel differs by at most
// `tolerance`, but for at most `stray_share` of the pixels (0 to 1); otherwise both go to
// pictures/<name>-actual.png and -expected.png, and the message names the first pixel out of
// bounds.
[[nodiscard]] ::testing::AssertionResult pictures_within(const Picture& actual,
                                                         const Picture& expected, int tolerance,
                                                         std::string_view name,
                                                         double stray_share = 0.0);

// RGBA rows of a w x h picture from the top, every pixel's colour from `at` (x, y), alpha 0xFF.
[[nodiscard]] std::vector<std::uint8_t> painted(
    std::uint32_t w, std::uint32_t h,
    const std::function<std::array<std::uint8_t, 3>(int, int)>& at);

}  // namespace velmor::testing
