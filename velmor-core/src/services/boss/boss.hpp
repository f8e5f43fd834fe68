// "boss:U" and "boss:P": background tasks that never run. The service keeps the task IDs the
// title registers and a stored byte, and answers everything else with zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Boss {
  // The first (up to) 8 bytes of each task name, little-endian; each value once, in order.
  std::vector<std::uint64_t> tasks;
  std::uint32_t stored_byte = 0;
  std::optional<std::uint32_t> task_finish_event;  // made on first use, held for the System's life

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
