// Host screen pictures for the presenters' tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-present/src/screen_picture.hpp"

namespace velmor::testing::presenter {

// A host picture over `bytes`, which must outlive it.
[[nodiscard]] velmor::present::ScreenPicture host_picture(std::uint32_t width, std::uint32_t height,
                                                          const std::vector<std::uint8_t>& bytes);

// RGBA rows of one opaque colour.
[[nodiscard]] std::vector<std::uint8_t> flat_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::array<std::uint8_t, 3> rgb);

}  // namespace velmor::testing::presenter
