// "nfc:u" and "nfc:m": a state word the title sets, and tag events that never fire (there is
// no reader behind them).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Nfc {
  std::uint32_t state = 0;
  // In range, out of range: made together on first use, held for the System's life.
  std::optional<std::array<std::uint32_t, 2>> tag_events;

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
