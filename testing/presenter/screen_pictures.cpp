/*
 * Makes presenter test input: one function joins ready bytes with their size, the other fills a
 * buffer with one colour.
 */
#include "testing/presenter/screen_pictures.hpp"

#include <algorithm>

namespace velmor::testing::presenter {

velmor::present::ScreenPicture host_picture(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint8_t>& bytes) {
  velmor::present::ScreenPicture p;
  p.width = width;
  p.height = height;
  p.pixels = bytes;
  return p;
}

std::vector<std::uint8_t> flat_rgba(std::uint32_t width, std::uint32_t height,
                                    std::array<std::uint8_t, 3> rgb) {
  // Every byte starts at 0xFF and the loop writes three of each four, which leaves alpha opaque.
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0xFF);
  for (std::size_t i = 0; i < out.size(); i += 4) std::copy(rgb.begin(), rgb.end(), &out[i]);
  return out;
}

}  // namespace velmor::testing::presenter
