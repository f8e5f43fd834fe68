// The two fixed pictures the special-screen programs are drawn from for their kept checksums,
// and those checksums (1280 x 720, on lavapipe), which every presenter's render is held to.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::testing {

// RGBA rows: the top screen's 400 x 240 and the bottom screen's 320 x 240.
[[nodiscard]] std::vector<std::uint8_t> special_top_input();
[[nodiscard]] std::vector<std::uint8_t> special_bottom_input();

// With `hud_visible` 1, `cursor_x` 237.4, `cursor_opacity` 1, `title_right` 250, filter 0.
inline constexpr std::uint64_t SPECIAL_CRUCIBLE_CHECKSUM = 0x3B2FDCA08402CD38;
inline constexpr std::uint64_t SPECIAL_CHAPTER_CHECKSUM = 0x3264CE252C4BCD66;
inline constexpr std::uint64_t SPECIAL_HUB_MODE_SELECT_CHECKSUM = 0x70C8C4D04F5167D4;

}  // namespace velmor::testing
