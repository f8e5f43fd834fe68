// The state of the local-wireless service as the System holds it, and its periodic step. Until the
// service lands this counts the steps it is given.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Uds {
  std::uint64_t ticks = 0;

  // One periodic step, run with the periodic device work.
  static void tick(System& system);
  // Requests to the service's port; false leaves the answer to the dispatcher.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
