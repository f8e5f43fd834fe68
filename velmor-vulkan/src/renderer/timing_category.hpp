// The kinds of GPU work the timing statistics tell apart; every recording step switches to its
// own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmor::vulkan::renderer {

enum class TimingCategory : std::uint8_t {
  Other = 0,
  Draw = 1,
  Upload = 2,
  Clear = 3,
  Transfer = 4,
  Capture = 5,
  Copy = 6,
  Download = 7,
  Barrier = 8,
  Twin = 9,
  Depth = 10,
  Snapshot = 11,
};

inline constexpr std::size_t TIMING_CATEGORIES = 12;

// The names the report prints, in category order.
inline constexpr std::array<std::string_view, TIMING_CATEGORIES> TIMING_CATEGORY_NAMES = {
    "other", "draw",     "upload",  "clear", "transfer", "capture",
    "copy",  "download", "barrier", "twin",  "depth",    "snapshot"};

}  // namespace velmor::vulkan::renderer
