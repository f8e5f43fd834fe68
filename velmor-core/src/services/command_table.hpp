// A service's commands as a table: each command ID with the handler that answers it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "velmor-core/src/services/command_buffer.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

struct ServiceCommand {
  std::uint16_t id;
  void (*answer)(System& system, CommandBuffer buffer, std::uint16_t id);
};

// The answer of a command that only succeeds.
inline void answer_success(System& /*system*/, CommandBuffer buffer, std::uint16_t id) {
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

// Answers the header's command through its entry, the first one with its ID; false when the
// table has none, for the dispatcher to answer.
inline bool answer_command(std::span<const ServiceCommand> table, System& system,
                           CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  const auto entry =
      std::ranges::find_if(table, [id](const ServiceCommand& c) { return c.id == id; });
  if (entry == table.end()) return false;
  entry->answer(system, buffer, id);
  return true;
}

}  // namespace velmor::core::services
