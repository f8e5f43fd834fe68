// How the presenters show the two eyes of the top screen.
#pragma once

#include <cstdint>

namespace velmor::present {

enum class StereoMode : std::uint8_t {
  off = 0,
  anaglyph = 1,           // "Red and cyan glasses"
  side_by_side = 2,       // "Side by side"
  half_side_by_side = 3,  // "Side by side, half width"
  interlaced = 4,         // "Alternate rows"
};

}  // namespace velmor::present
