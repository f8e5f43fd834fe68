// "err:f": the fatal errors a title reports, logged and added to the System's fatal-error list
// for the front end; the title always gets success.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct ErrF {
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

// The name of a report's type (word 1 bits 0-7): "generic" ... "logged", else "unknown".
[[nodiscard]] std::string_view fatal_error_type_name(std::uint32_t type);

}  // namespace velmor::core::services
