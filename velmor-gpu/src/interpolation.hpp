// The frame interpolator the Gpu keeps while in-between frames are on: the draws of the current
// and of the previous frame, and the five counters of the frame being recorded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace velmor::gpu {

// A draw the interpolator keeps; the presentation side defines what it holds.
class RecordedDraw {
 public:
  virtual ~RecordedDraw() = default;
};

// In the order the interpolator stores them: draws seen, paired, given deltas, refused while
// the partner's hold-off is 0, refused while it is above 0.
using InterpolationCounts = std::array<std::uint32_t, 5>;

class FrameInterpolator {
 public:
  using DrawMap = std::unordered_map<std::uint64_t, std::shared_ptr<RecordedDraw>>;

  // Returns the counters and zeroes them; the current frame's draws become the previous frame's
  // (releasing the ones they replace) and the next frame starts empty.
  InterpolationCounts take_frame() {
    previous = std::move(current);
    current = DrawMap{};
    return std::exchange(counts, InterpolationCounts{});
  }

  // Empties both maps and zeroes the counters.
  void forget() {
    current.clear();
    previous.clear();
    counts = {};
  }

  DrawMap current;
  DrawMap previous;
  InterpolationCounts counts{};
};

}  // namespace velmor::gpu
