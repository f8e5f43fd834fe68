// What the draw-recognition passes observe during a frame, published to the front end at each
// frame end.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::gpu::raster {

struct SceneObservations {
  std::array<float, 2> values{};  // published only when above 0
  std::array<float, 3> colour{};  // red, green, blue in 0-1
  // Marks of something seen during the frame; cleared when published.
  std::array<std::uint8_t, 3> seen{};
  std::array<std::uint8_t, 10> plain{};
  // Combined into one flag: the second when set, else the first.
  std::array<std::uint8_t, 2> combined{};
};

}  // namespace velmor::gpu::raster
