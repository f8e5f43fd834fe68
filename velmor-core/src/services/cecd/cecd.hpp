// "cecd:u" and "cecd:s": a state word and two events, the change-state one signalled whenever
// the title sets the state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Cecd {
  std::uint32_t state = 0;
  // Info, change state: made together on first use, held for the System's life.
  std::optional<std::array<std::uint32_t, 2>> events;

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
