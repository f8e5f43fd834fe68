// The state of the camera service as the System holds it, and its periodic step. Until the
// service lands this counts the steps it is given.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

struct Camera {
  std::uint64_t ticks = 0;

  // One periodic step, run with the periodic device work.
  static void tick(System& system);
};

}  // namespace velmor::core::services
