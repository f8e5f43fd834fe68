// A screen of one colour without a title: a framebuffer in the guest's linear memory, filled
// and handed to the GPU as the screen's framebuffer.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::app {

inline constexpr std::uint32_t TEST_PATTERN_TOP = 0xFF2828DC;
inline constexpr std::uint32_t TEST_PATTERN_BOTTOM = 0xFFDC5A28;
// The screens are stored rotated: a column of 240 pixels of 4 bytes each.
inline constexpr std::uint32_t TEST_PATTERN_STRIDE = 960;

// Pages of a framebuffer of 4-byte pixels: 94 for the top screen, 75 for the bottom one.
[[nodiscard]] std::uint32_t test_pattern_pages(bool bottom);

// Takes the first run of free FCRAM pages that holds the screen, maps it into the linear heap,
// fills every pixel with `colour` (0xRRGGBB; the byte order in memory is 0xFF, R, G, B) and
// sets it up as the screen's left and right framebuffer. A session without room stops the
// program: a fresh System always has it.
void fill_test_pattern_screen(core::System& system, bool bottom, std::uint32_t colour);

}  // namespace velmor::app
